/* Cost of the result writers: 10^3 to 10^6 rows of the two-compartment model
 * in each format, from initializeResultData to the writer's free, against a
 * plain fwrite of the same bytes in chunks of one row each (the "ia" stream's
 * bytes are those a local listener received). Each figure is the fastest of
 * three repetitions; the last column is the time for 10^6 rows over the time
 * for 10^5 (10 is linear).
 *
 *   crv_result_writer_benchmark [directory for the files, default /tmp] [largest row count]
 */
#include <arpa/inet.h>
#include <math.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "Pomvik2_PomvikFlat_model.h"
#include "simulation/results/simulation_result.h"
#include "simulation/setup_document_reader.h"
#include "simulation/status_port.h"
#include "util/catch_point.h"
#include "util/error_stream.h"

namespace {

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

struct Run {
  DATA* data;
  const char* file;
  long rows;
};

/* One whole run through sim_result, as the driver and the integration loop
 * drive it; the rows follow the exact solution. */
void writeRows(void* arg) {
  Run* run = (Run*)arg;
  DATA* data = run->data;
  data->simulationInfo.numSteps = run->rows - 1;
  initializeResultData(data, run->file, 0);
  sim_result.writeParameterData(&sim_result, data);
  SIMULATION_DATA* point = data->localData[0];
  for (long k = 0; k < run->rows; ++k) {
    const double t = (double)k / (double)(run->rows - 1);
    const double v1 = 500.0 / 3 + (200 - 500.0 / 3) * exp(-1.5 * t);
    const double v2 = 250 - v1, p1 = 0.5 * v1, p2 = v2, q1 = p2 - p1;
    point->timeValue = t;
    point->realVars[0] = v1;
    point->realVars[1] = v2;
    point->realVars[2] = q1;
    point->realVars[3] = -q1;
    point->realVars[4] = p1;
    point->realVars[5] = p2;
    point->realVars[6] = q1;
    sim_result.emit(&sim_result, data);
  }
  sim_result.free(&sim_result, data);
}

long fileSize(const char* path) {
  struct stat s;
  return stat(path, &s) == 0 ? (long)s.st_size : -1;
}

/* The seconds a plain fwrite of bytes takes, one row's share at a time. */
double plainWrite(const std::string& path, long bytes, long rows) {
  const size_t chunk = (size_t)((bytes + rows - 1) / rows);
  std::vector<char> row(chunk, 'x');
  const double start = now();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return -1;
  for (long written = 0; written < bytes; written += (long)chunk)
    fwrite(row.data(), 1, (size_t)std::min<long>((long)chunk, bytes - written), f);
  fclose(f);
  const double seconds = now() - start;
  unlink(path.c_str());
  return seconds;
}

/* A local listener that takes one connection and counts what arrives. */
struct Drain {
  int listener = -1;
  int port = 0;
  long received = 0;
  std::thread thread;

  Drain() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(listener, (sockaddr*)&a, sizeof a) != 0 || getsockname(listener, (sockaddr*)&a, &size) != 0 ||
        listen(listener, 1) != 0) {
      fprintf(stderr, "cannot listen on 127.0.0.1\n");
      exit(1);
    }
    port = ntohs(a.sin_port);
    thread = std::thread([this] {
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      static char buffer[1 << 16];
      ssize_t n;
      while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) received += n;
      close(fd);
    });
  }
  long finish() {
    thread.join();
    close(listener);
    return received;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string directory = argc > 1 ? argv[1] : "/tmp";
  const long largest = argc > 2 ? atol(argv[2]) : 1000000;
  crv_runtime_start();
  static DATA data;
  static THREAD_DATA threadData;
  data.threadData = &threadData;
  pthread_setspecific(tvc_thread_data_key, &threadData);
  Pomvik2_PomvikFlat_setupDataStruc(&data);
  initializeDataStruc(&data);
  read_input_xml(&data.modelData, &data.simulationInfo);
  data.simulationInfo.startTime = 0;
  data.simulationInfo.stopTime = 1;

  const char* const formats[] = {"mat", "csv", "wall", "plt", "ia"};
  printf("%-5s %8s %12s %14s %12s %14s %8s %8s\n", "fmt", "rows", "seconds", "rows/s", "MB/s", "fwrite MB/s", "ratio",
         "10^6/10^5");
  for (const char* format : formats) {
    free((void*)data.simulationInfo.outputFormat);
    data.simulationInfo.outputFormat = strdup(format);
    double secondsAt1e5 = 0;
    for (long rows = 1000; rows <= largest; rows *= 10) {
      const std::string file = directory + "/crv_bench_res." + format;
      double best = 1e300, bestPlain = 1e300;
      long bytes = 0;
      for (int repetition = 0; repetition < 3; ++repetition) {
        Drain* drain = nullptr;
        if (strcmp(format, "ia") == 0) {
          drain = new Drain;
          crv_open_status_port(drain->port);
        }
        Run run = {&data, file.c_str(), rows};
        const double start = now();
        if (crv_run_protected(&threadData, CRV_TARGET_ALL, ERROR_STAGE_SIMULATION, writeRows, &run)) {
          fprintf(stderr, "the %s run failed: %s\n", format, crv_last_thrown_message());
          return 1;
        }
        double seconds = now() - start;
        crv_reset_sim_result();
        if (drain) {
          crv_close_status_port();
          bytes = drain->finish();
          delete drain;
        } else {
          bytes = fileSize(file.c_str());
          unlink(file.c_str());
        }
        if (seconds < best) best = seconds;
        const double plain = plainWrite(directory + "/crv_bench_plain", bytes, rows);
        if (plain < bestPlain) bestPlain = plain;
      }
      if (rows == 100000) secondsAt1e5 = best;
      char growth[32] = "";
      if (rows == 1000000 && secondsAt1e5 > 0) snprintf(growth, sizeof growth, "%.2f", best / secondsAt1e5);
      printf("%-5s %8ld %12.4f %14.0f %12.1f %14.1f %8.2f %8s\n", format, rows, best, rows / best, bytes / best / 1e6,
             bytes / bestPlain / 1e6, best / bestPlain, growth);
      fflush(stdout);
    }
  }
  deInitializeDataStruc(&data);
  return 0;
}
