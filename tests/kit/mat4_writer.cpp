/*
 * Assembles a level-4 MAT image in memory and can store it in a temporary file. mat4Build appends
 * six matrices to one string in a fixed order, and the size of that string before an append is the
 * offset recorded for the next part. The put helpers do nothing but append, so the string is the
 * one thing they share. The header accessors read or patch the finished bytes through the recorded
 * offsets and leave the length unchanged.
 */
#include "kit/mat4_writer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Shifts the bytes out one by one, so the result is little-endian on any host: 258 becomes 02 01
// 00 00.
void putInt32(std::string& out, int32_t v) {
  unsigned char b[4] = {(unsigned char)(v & 0xff), (unsigned char)((v >> 8) & 0xff),
                        (unsigned char)((v >> 16) & 0xff), (unsigned char)((uint32_t)v >> 24)};
  out.append((const char*)b, 4);
}

void putDouble(std::string& out, double v, bool single) {
  if (single) {
    float f = (float)v;
    out.append((const char*)&f, 4);
  } else {
    out.append((const char*)&v, 8);
  }
}

/* Header and name; returns the offset of the header. */
size_t putHeader(std::string& out, const char* name, int32_t type, int32_t rows, int32_t cols) {
  size_t at = out.size();
  putInt32(out, type);
  putInt32(out, rows);
  putInt32(out, cols);
  putInt32(out, 0);
  // The length counts the terminating zero: "Aclass" gives 7, so its data starts 20 + 7 = 27 bytes
  // after the header.
  putInt32(out, (int32_t)strlen(name) + 1);
  out.append(name, strlen(name) + 1);
  return at;
}

/* A rows x cols text matrix, column-major: texts[k] fills column k ("binTrans")
 * or row k ("binNormal"), padded with pad. */
void putTexts(std::string& out, const std::vector<std::string>& texts, size_t width, bool perRow, char pad) {
  size_t n = texts.size();
  // Past the end of a text the pad fills in; a text longer than width is cut.
  auto at = [&](size_t k, size_t c) { return c < texts[k].size() ? texts[k][c] : pad; };
  if (!perRow) {
    for (size_t k = 0; k < n; ++k)
      for (size_t c = 0; c < width; ++c) out.push_back(at(k, c));
  } else {
    // Row k is text k, so column-major order interleaves: "ab" and "c" at width 2 give a, c, b,
    // pad, against a, b, c, pad above.
    for (size_t c = 0; c < width; ++c)
      for (size_t k = 0; k < n; ++k) out.push_back(at(k, c));
  }
}

size_t longest(const std::vector<std::string>& texts) {
  size_t m = 0;
  for (const std::string& t : texts) m = t.size() > m ? t.size() : m;
  return m;
}

}  // namespace

void Mat4Image::setHeaderField(int k, int f, int32_t value) {
  memcpy(&bytes[headerOffset[k] + 4 * (size_t)f], &value, 4);
}

int32_t Mat4Image::headerField(int k, int f) const {
  int32_t v;
  memcpy(&v, &bytes[headerOffset[k] + 4 * (size_t)f], 4);
  return v;
}

Mat4Image mat4Build(const Mat4Content& c) {
  Mat4Image image;
  std::string& out = image.bytes;
  const bool normal = c.binNormal;
  const int32_t n = (int32_t)c.entries.size();
  auto dataStart = [&](int k) { image.dataOffset[k] = out.size(); };

  /* Aclass: 4 rows of 11 characters, space padded, always column-major 4 x 11 */
  std::vector<std::string> aclass = {"Atrajectory", "1.1", "",
                                     c.aclassRow4.empty() ? (normal ? "binNormal" : "binTrans") : c.aclassRow4};
  image.headerOffset[0] = putHeader(out, "Aclass", 51, 4, 11);
  dataStart(0);
  putTexts(out, aclass, 11, true, ' ');

  std::vector<std::string> names, descriptions;
  for (const Mat4Entry& e : c.entries) {
    names.push_back(e.name);
    descriptions.push_back(e.description);
  }
  int32_t l = (int32_t)longest(names);
  image.headerOffset[1] = normal ? putHeader(out, "name", 51, n, l) : putHeader(out, "name", 51, l, n);
  dataStart(1);
  putTexts(out, names, (size_t)l, normal, '\0');

  int32_t d = (int32_t)longest(descriptions);
  image.headerOffset[2] =
      normal ? putHeader(out, "description", 51, n, d) : putHeader(out, "description", 51, d, n);
  dataStart(2);
  putTexts(out, descriptions, (size_t)d, normal, '\0');

  image.headerOffset[3] = normal ? putHeader(out, "dataInfo", 20, n, 4) : putHeader(out, "dataInfo", 20, 4, n);
  dataStart(3);
  if (!normal) {
    for (const Mat4Entry& e : c.entries)
      for (int r = 0; r < 4; ++r) putInt32(out, e.info[r]);
  } else {
    for (int r = 0; r < 4; ++r)
      for (const Mat4Entry& e : c.entries) putInt32(out, e.info[r]);
  }

  // putDouble picks 4 or 8 bytes from the same flag, so the type and the data width agree.
  const int32_t numericType = c.singlePrecision ? 10 : 0;
  const int32_t p = (int32_t)c.start.size();
  const int32_t tc = c.data1Columns;
  image.headerOffset[4] = normal ? putHeader(out, "data_1", numericType, tc, p) : putHeader(out, "data_1", numericType, p, tc);
  dataStart(4);
  if (!normal) {
    for (double v : c.start) putDouble(out, v, c.singlePrecision);
    // With 2 columns, stop needs as many values as start, or the data no longer fits the header.
    if (tc == 2)
      for (double v : c.stop) putDouble(out, v, c.singlePrecision);
  } else {
    for (int32_t k = 0; k < p; ++k) {
      putDouble(out, c.start[(size_t)k], c.singlePrecision);
      if (tc == 2) putDouble(out, c.stop[(size_t)k], c.singlePrecision);
    }
  }

  const int32_t t = (int32_t)c.points.size();
  // The first point sets the row count, so the others must have the same length; no points give 0
  // x 0.
  const int32_t r = t > 0 ? (int32_t)c.points[0].size() : 0;
  image.headerOffset[5] = normal ? putHeader(out, "data_2", numericType, t, r) : putHeader(out, "data_2", numericType, r, t);
  dataStart(5);
  if (!normal) {
    for (const std::vector<double>& point : c.points)
      for (double v : point) putDouble(out, v, c.singlePrecision);
  } else {
    for (int32_t k = 0; k < r; ++k)
      for (const std::vector<double>& point : c.points) putDouble(out, point[(size_t)k], c.singlePrecision);
  }
  return image;
}

bool mat4WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is evaluated first, so the file is closed after a short write too, and its failure
  // reports data that could not be flushed.
  return fclose(f) == 0 && ok;
}

Mat4TempFile::Mat4TempFile(const std::string& baseName) {
  char pattern[] = "/tmp/crv_mat4_XXXXXX";
  char* dir = mkdtemp(pattern);
  dir_ = dir ? dir : "/tmp";
  path_ = dir_ + "/" + baseName;
}

Mat4TempFile::~Mat4TempFile() {
  unlink(path_.c_str());
  // rmdir needs an empty directory, hence the unlink before it; /tmp is the fallback when mkdtemp
  // failed and must stay.
  if (dir_ != "/tmp") rmdir(dir_.c_str());
}
