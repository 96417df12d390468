/* Variable names as another tool writes them into its result files. */

#include <stdlib.h>
#include <string.h>

#include "simulation/solver/initialization/initialization.h"
#include "util/crv_text.h"

char* mapToDymolaVars(const char* name) {
  name = crv_or_empty(name);
  size_t length = strlen(name);
  size_t commas = 0;
  for (size_t i = 0; i < length; ++i)
    if (name[i] == ',') ++commas;

  char* out = (char*)malloc(length + commas + 1);
  if (!out) return NULL;

  /* a blank after every comma inside brackets: a[1,2] -> a[1, 2] */
  long depth = 0;
  size_t j = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = name[i];
    if (c == '[')
      ++depth;
    else if (c == ']')
      --depth;
    out[j++] = c;
    if (c == ',' && depth > 0 && name[i + 1] != ' ') out[j++] = ' ';
  }
  out[j] = '\0';

  /* der() onto the last component: der(a.b.c) -> a.b.der(c); the length stays */
  while (strncmp(out, "der(", 4) == 0) {
    char* dot = strrchr(out + 4, '.');
    if (!dot) break;
    size_t p = (size_t)(dot - out);
    memmove(out, out + 4, p - 3);
    memcpy(out + p - 3, "der(", 4);
  }
  return out;
}
