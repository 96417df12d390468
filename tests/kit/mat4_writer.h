#ifndef CRV_TEST_MAT4_WRITER_H
#define CRV_TEST_MAT4_WRITER_H
/* Fixtures for the MATLAB level-4 reader: writes result files in the layout of
 * the "mat" result writer (six matrices "Aclass", "name", "description",
 * "dataInfo", "data_1", "data_2"; 20-byte little-endian headers; names with
 * their zero byte; column-major data), in either storage order and
 * precision. The image is returned as bytes with the offset of each matrix,
 * so that tests can forge or truncate it. */

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct Mat4Entry {
  std::string name;
  std::string description;
  int32_t info[4]; /* matrix number, signed 1-based row, interpolation, extrapolation */
};

struct Mat4Content {
  std::vector<Mat4Entry> entries;
  /* data_1: row 0 is the time, then one row per parameter. */
  std::vector<double> start;
  std::vector<double> stop;
  int data1Columns = 2; /* 1 leaves out the stop column */
  /* data_2: one vector per time point, nvar values each (row 1 the time). */
  std::vector<std::vector<double>> points;
  bool binNormal = false;       /* one row per signal instead of one column */
  bool singlePrecision = false; /* data_1 and data_2 as type 10 */
  std::string aclassRow4;       /* empty: "binTrans" or "binNormal" */
};

/* Matrix k (0 "Aclass" .. 5 "data_2") starts at headerOffset[k]; its data at
 * dataOffset[k]. The header fields are five int32: type, mrows, ncols, imagf,
 * namlen. */
struct Mat4Image {
  std::string bytes;
  size_t headerOffset[6];
  size_t dataOffset[6];

  /* Overwrites header field f (0 type .. 4 namlen) of matrix k. */
  void setHeaderField(int k, int f, int32_t value);
  int32_t headerField(int k, int f) const;
};

Mat4Image mat4Build(const Mat4Content& content);
/* Writes bytes to path; false on failure. */
bool mat4WriteFile(const std::string& path, const std::string& bytes);

/* A temporary file name in a fresh directory, removed with the object. */
class Mat4TempFile {
 public:
  explicit Mat4TempFile(const std::string& baseName = "result.mat");
  ~Mat4TempFile();
  Mat4TempFile(const Mat4TempFile&) = delete;
  Mat4TempFile& operator=(const Mat4TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

#endif
