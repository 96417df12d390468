/* The texts of Tavrel values: as text, as a type and as constant
 * definitions, all written into the process-wide growable buffer. */

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "util/crv_msvc.h"
#include "util/modelica_string.h"
#include "tavrel/tavrel_core.h"

// Null until initializeStringBuffer first runs. Growing may move the block, so positions in it are
// kept as the offset bufferEnd, not as pointers.
char* anyStringBuf = NULL;
size_t anyStringBufSize = 0;
// The last number given out for a crv_tmp name; anyStringCode sets it back to 0, the number of the
// outermost value.
int globalId = 0;

namespace {

/* The end of the text in the buffer. */
size_t bufferEnd = 0;

const size_t INITIAL_BUFFER_SIZE = 8192;

}  // namespace

void initializeStringBuffer(void) {
  if (!anyStringBuf) {
    anyStringBuf = (char*)malloc(INITIAL_BUFFER_SIZE);
    TVC_CHECK(anyStringBuf != NULL);
    anyStringBufSize = INITIAL_BUFFER_SIZE;
  }
  // The final zero and the end offset are reset together; the block keeps the size it has grown
  // to.
  anyStringBuf[0] = 0;
  bufferEnd = 0;
}

void checkAnyStringBufSize(size_t position, size_t needed) {
  // Keeps the subtraction below from wrapping round to a huge remainder.
  TVC_CHECK(position <= anyStringBufSize);
  if (anyStringBufSize - position >= needed) return;
  size_t newSize;
  // With size 8192, position 8000 and 500 bytes needed, only 192 remain, so the new size is 2 *
  // 8192 + 500 = 16884. An overflow asks for SIZE_MAX, which realloc cannot supply, and so ends in
  // tvc_fatal.
  if (__builtin_mul_overflow(anyStringBufSize, (size_t)2, &newSize) ||
      __builtin_add_overflow(newSize, needed, &newSize)) {
    newSize = SIZE_MAX;
  }
  char* grown = (char*)realloc(anyStringBuf, newSize);
  if (!grown) tvc_fatal(__FILE_NAME__, __LINE__, "anyStringBuf != NULL");
  anyStringBuf = grown;
  anyStringBufSize = newSize;
}

namespace {

/* ------------------------------------------------------------ appending */

void appendBytes(const char* bytes, size_t n) {
  // The extra byte is for the final zero, which bufferEnd does not count. The bytes must not lie
  // in the buffer itself, because growing it may free the block they are in.
  checkAnyStringBufSize(bufferEnd, n + 1);
  memcpy(anyStringBuf + bufferEnd, bytes, n);
  bufferEnd += n;
  anyStringBuf[bufferEnd] = 0;
}

void appendText(const char* text) { appendBytes(text, strlen(text)); }

void appendFormat(const char* format, ...) CRV_PRINTF(1, 2);
// Formats twice: once without output to learn the length, then into the buffer after making room.
// The first pass uses up args, so the second needs its own copy. An empty or failed result appends
// nothing.
void appendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(NULL, 0, format, args);
  va_end(args);
  if (n > 0) {
    checkAnyStringBufSize(bufferEnd, (size_t)n + 1);
    vsnprintf(anyStringBuf + bufferEnd, (size_t)n + 1, format, again);
    bufferEnd += (size_t)n;
  }
  va_end(again);
}

const char* const FAILED_TO_DETECT = "%s:%d: %d slots; ctor %u - FAILED to detect the type\n";

// Slot 1 of a record is a plain C pointer, not a Tavrel word, so it must not go to textOf or
// typeOf. Valid only once the header has shown a record with at least one slot.
const record_description* descriptionOf(tvc_value record) {
  return (const record_description*)tvc_slot(record, 1);
}

/* ------------------------------------------------------------ the text */

void textOf(tvc_value value);

// Both bounds are included; from above to writes nothing, so an empty array comes out as
// "TavrelArray()".
void slotTexts(tvc_value value, tvc_uint from, tvc_uint to, const char* separator) {
  for (tvc_uint i = from; i <= to; i++) {
    if (i > from) appendText(separator);
    textOf(tvc_slot(value, i));
  }
}

// The order of the tests matters. A real's header 2057 would decode as 2 slots and constructor 2,
// a record, so the special headers must be dealt with before slots and constructor are looked at.
void textOf(tvc_value value) {
  if (tvc_is_immediate(value)) {
    appendFormat("%ld", (long)tvc_unbox_integer(value));
    return;
  }
  tvc_uint h = tvc_getheader(value);
  if (TVC_HDRISFORWARD(h)) return appendText("Forward");
  if (h == TVC_NILHDR) return appendText("{NIL}");
  if (h == TVC_REALHDR) return appendFormat("%.7g", tvc_unbox_real(value));
  // Copied by the length in the header, so zero bytes within the string are kept.
  if (TVC_HDRISSTRING(h)) return appendBytes(tvc_string_data(value), tvc_string_length(value));
  // The limit equals 1024 * 1024 + 1023, so a structure of more than 1024 slots is written as "0".
  // Strings have been handled above and may be longer.
  if (h > TVC_MAX_OBJECT_HEADER) return appendText("0");

  tvc_uint n = TVC_HDRSLOTS(h);
  unsigned ctor = TVC_HDRCTOR(h);
  // Must come before the record case: 200 lies between 2 and 254, and a freed object's slot 1
  // would be followed as a description.
  if (ctor == TVC_FREE_CTOR && n > 0) return appendFormat("FREE(%d)", (int)n);
  if (ctor == TVC_ARRAY_CTOR) {
    appendText("TavrelArray(");
    slotTexts(value, 1, n, ", ");
    return appendText(")");
  }
  if (ctor == 1 && n == 0) return appendText("NONE()");
  if (ctor == 1 && n == 1) {
    appendText("SOME(");
    textOf(tvc_slot(value, 1));
    return appendText(")");
  }
  if (ctor == 1 && n == 2) {
    appendText("{");
    // Follows the rests in a loop up to the empty list, so only nested heads recurse. A list of 1
    // and 2 gives "{1, 2}"; "{NIL}" appears only where the value itself is empty.
    for (tvc_value cell = value; tvc_getheader(cell) != TVC_NILHDR; cell = tvc_slot(cell, 2)) {
      if (cell != value) appendText(", ");
      textOf(tvc_slot(cell, 1));
    }
    return appendText("}");
  }
  if (ctor >= 2 && ctor <= 254 && n > 0) {
    const record_description* description = descriptionOf(value);
    appendFormat("%s(", description->name);
    for (tvc_uint i = 2; i <= n; i++) {
      if (i > 2) appendText(", ");
      // Fields begin at slot 2 while their names count from 0: slot 2 takes fieldNames[0].
      appendFormat("%s = ", description->fieldNames[i - 2]);
      textOf(tvc_slot(value, i));
    }
    return appendText(")");
  }
  if (ctor == 0 && n > 0) {
    appendText("(");
    slotTexts(value, 1, n, ", ");
    return appendText(")");
  }
  // Reached by shapes such as constructor 1 with 3 slots. The complaint goes to standard error,
  // the slots still go into the text, and the caller carries on.
  fprintf(stderr, FAILED_TO_DETECT, __FILE_NAME__, __LINE__, (int)n, ctor);
  appendText("UNK(");
  slotTexts(value, 1, n, "");
  appendText(")");
  fputc('\n', stderr);
  fflush(NULL);
}

/* ------------------------------------------------------------ the type */

void typeOf(tvc_value value) {
  // The null word is also an even word, so this has to precede the integer test to have any
  // effect.
  if (value == NULL) return appendText("replaceable type Any");
  if (tvc_is_immediate(value)) return appendText("Integer");
  tvc_uint h = tvc_getheader(value);
  if (h == TVC_NILHDR) return appendText("list<Any>");
  if (h == TVC_REALHDR) return appendText("Real");
  if (TVC_HDRISSTRING(h)) return appendText("String");
  if (h > TVC_MAX_OBJECT_HEADER) return appendText("Integer");

  tvc_uint n = TVC_HDRSLOTS(h);
  unsigned ctor = TVC_HDRCTOR(h);
  if (!TVC_HDRISFORWARD(h)) {
    if (ctor == 1 && n == 0) return appendText("Option<Any>");
    if (ctor == TVC_ARRAY_CTOR) {
      appendText("Array<");
      // The first element stands for the whole array; an empty one gives "Array<>".
      if (n > 0) typeOf(tvc_slot(value, 1));
      return appendText(">");
    }
    if (ctor >= 2 && ctor <= 254 && n > 0) return appendFormat("record<%s>", descriptionOf(value)->name);
    if (ctor == 0 && n > 0) {
      appendText("tuple<");
      for (tvc_uint i = 1; i <= n; i++) {
        if (i > 1) appendText(", ");
        typeOf(tvc_slot(value, i));
      }
      return appendText(">");
    }
    if (ctor == 1 && (n == 1 || n == 2)) {
      appendText(n == 1 ? "Option<" : "list<");
      // Only the first element is looked at, whatever the rest of the list holds.
      typeOf(tvc_slot(value, 1));
      return appendText(">");
    }
  }
  // Forwarding markers and unknown shapes end here: the message becomes part of the text itself
  // and the function returns normally.
  appendFormat(FAILED_TO_DETECT, __FILE_NAME__, __LINE__, (int)n, ctor);
}

// Writes straight to the stream and leaves the shared buffer alone, so a text returned earlier
// stays valid. Unlike typeOf, it spells out a record's fields with their types, and an undetected
// shape ends the process.
void printTypeTo(FILE* out, tvc_value value) {
  if (value == NULL) return (void)fputs("replaceable type Any", out);
  if (tvc_is_immediate(value)) return (void)fputs("Integer", out);
  tvc_uint h = tvc_getheader(value);
  if (h == TVC_NILHDR) return (void)fputs("list<Any>", out);
  if (h == TVC_REALHDR) return (void)fputs("Real", out);
  if (TVC_HDRISSTRING(h)) return (void)fputs("String", out);
  if (h > TVC_MAX_OBJECT_HEADER) return (void)fputs("Integer", out);

  tvc_uint n = TVC_HDRSLOTS(h);
  unsigned ctor = TVC_HDRCTOR(h);
  if (!TVC_HDRISFORWARD(h)) {
    if (ctor == 1 && n == 0) return (void)fputs("Option<Any>", out);
    if (ctor == TVC_ARRAY_CTOR) {
      fputs("tavrel_array<", out);
      if (n > 0) printTypeTo(out, tvc_slot(value, 1));
      return (void)fputs(">", out);
    }
    if (ctor >= 2 && ctor <= 254 && n > 0) {
      const record_description* description = descriptionOf(value);
      fprintf(out, "%s(", description->name);
      for (tvc_uint i = 2; i <= n; i++) {
        if (i > 2) fputs(", ", out);
        fprintf(out, "%s = ", description->fieldNames[i - 2]);
        printTypeTo(out, tvc_slot(value, i));
      }
      return (void)fputs(")", out);
    }
    if (ctor == 0 && n > 0) {
      fputs("tuple<", out);
      printTypeTo(out, tvc_slot(value, 1));
      return (void)fputs(">", out);
    }
    if (ctor == 1 && (n == 1 || n == 2)) {
      fputs(n == 1 ? "Option<" : "list<", out);
      printTypeTo(out, tvc_slot(value, 1));
      return (void)fputs(">", out);
    }
  }
  fprintf(out, FAILED_TO_DETECT, __FILE_NAME__, __LINE__, (int)n, ctor);
  fflush(NULL);
  exit(1);
}

/* ------------------------------------------------ constant definitions */

void structureCode(int id, tvc_uint slots, unsigned ctor, const char* recordName, const std::vector<int>& ids) {
  // The macro opens the outer brace and writes the header, so this text adds the slot list and
  // closes both. A pair numbered 0 with parts 1 and 2 gives "static const
  // TVC_DEFSTRUCTLIT(crv_tmp0_data,2,0) {crv_tmp1,crv_tmp2}};". The parts must have been written
  // before.
  appendFormat("static const TVC_DEFSTRUCTLIT(crv_tmp%d_data,%d,%u) {", id, (int)slots, ctor);
  // A record's description fills slot 1, so slots is one more than the number of ids.
  if (recordName) appendFormat("&%s__desc", recordName);
  for (size_t i = 0; i < ids.size(); i++) appendFormat("%scrv_tmp%d", (recordName || i > 0) ? "," : "", ids[i]);
  appendText("}};\n");
  appendFormat("#define crv_tmp%d TVC_REFSTRUCTLIT(crv_tmp%d_data)\n", id, id);
}

void stringCode(int id, tvc_value value) {
  const char* text = tvc_string_data(value);
  char* escaped = crv__escapedString(text, 1);
  // A null from crv__escapedString means the text is used as it stands; free then has nothing to
  // do.
  appendFormat("#define crv_tmp%d_data \"%s\"\n", id, escaped ? escaped : text);
  free(escaped);
  // The length comes from the header and counts the string's own bytes, not those of the escaped
  // text.
  int length = (int)tvc_string_length(value);
  appendFormat("static const size_t crv_tmp%d_strlen = %d;\n", id, length);
  appendFormat("static const TVC_DEFSTRINGLIT(crv_tmp%d_data2,%d,crv_tmp%d_data);\n", id, length, id);
  appendFormat("#define crv_tmp%d TVC_REFSTRINGLIT(crv_tmp%d_data2)\n", id, id);
}

// Numbers only: by the time a cell is written its head and rest are already defined under these
// ids.
struct PendingCell {
  int id, headId, restId;
};

// Writes the definitions of a value's parts before its own, which names them. For the list of 1
// and 2 with id 0, the heads get 1 and 3, the second cell 2 and the empty list 4; cell 2 is then
// written from 3 and 4, and cell 0 from 1 and 2.
void codeOf(tvc_value value, int id) {
  /* The cells of a list along their rests: each head is written as it is
   * met, the cells themselves after the end of the list, last cell first,
   * as a recursion would; a long list needs no deep stack. */
  std::vector<PendingCell> cells;
  // An integer has no header, so the immediate test must come first.
  while (!tvc_is_immediate(value) && tvc_getheader(value) == TVC_CONSHDR) {
    PendingCell cell;
    cell.id = id;
    cell.headId = ++globalId;
    codeOf(tvc_slot(value, 1), cell.headId);
    cell.restId = ++globalId;
    cells.push_back(cell);
    value = tvc_slot(value, 2);
    id = cell.restId;
  }

  if (tvc_is_immediate(value)) {
    // The tagged word is written, not the integer it stands for: 5 appears as ((void*)10).
    appendFormat("#define crv_tmp%d ((void*)%ld)\n", id, (long)(intptr_t)value);
  } else {
    tvc_uint h = tvc_getheader(value);
    tvc_uint n = TVC_HDRSLOTS(h);
    unsigned ctor = TVC_HDRCTOR(h);
    TVC_CHECK(!TVC_HDRISFORWARD(h));
    if (h == TVC_NILHDR) {
      appendFormat("#define crv_tmp%d (TVC_REFSTRUCTLIT(tvc_nil))\n", id);
    } else if (h == TVC_REALHDR) {
      appendFormat("static const TVC_DEFREALLIT(crv_tmp%d_data,%g);\n#define crv_tmp%d TVC_REFREALLIT(crv_tmp%d_data)\n",
                   id, tvc_unbox_real(value), id, id);
    } else if (TVC_HDRISSTRING(h)) {
      stringCode(id, value);
    } else {
      TVC_CHECK(h <= TVC_MAX_OBJECT_HEADER);
      TVC_CHECK(!(ctor == TVC_FREE_CTOR && n > 0));
      // An array anywhere inside the value ends the process; no definition is written for one.
      TVC_CHECK(ctor != TVC_ARRAY_CTOR);
      int record = ctor >= 2 && ctor <= 254 && n > 0;
      std::vector<int> ids;
      // A record's slot 1 is left out of the ids because structureCode writes the description by
      // name.
      for (tvc_uint i = record ? 2 : 1; i <= n; i++) {
        int slotId = ++globalId;
        codeOf(tvc_slot(value, i), slotId);
        ids.push_back(slotId);
      }
      structureCode(id, n, ctor, record ? descriptionOf(value)->name : NULL, ids);
    }
  }

  for (size_t i = cells.size(); i-- > 0;) {
    structureCode(cells[i].id, 2, 1, NULL, {cells[i].headId, cells[i].restId});
  }
}

}  // namespace

/* ---------------------------------------------------------------- texts */

const char* anyString(tvc_value value) {
  initializeStringBuffer();
  textOf(value);
  return anyStringBuf;
}

tvc_value tvc_anyString(tvc_value value) {
  anyString(value);
  // Uses bufferEnd rather than strlen, so zero bytes in the text survive. The result is a value of
  // its own and does not change when the buffer is used again.
  return tvc_mk_scon_n(anyStringBuf, bufferEnd);
}

void printAny(tvc_value value) { fputs(anyString(value), stderr); }

void debug__print(tvc_value prefix, tvc_value value) {
  // prefix is read from its own object, not from the buffer, so anyString cannot disturb it
  // whichever argument is evaluated first.
  fprintf(stderr, "%s%s", tvc_string_data(prefix), anyString(value));
}

const char* getTypeOfAny(tvc_value value) {
  initializeStringBuffer();
  typeOf(value);
  return anyStringBuf;
}

void printTypeOfAny(tvc_value value) { printTypeTo(stderr, value); }

// Besides returning the text it prints it on standard error, and so does tvc_anyStringCode, which
// calls it. Restarting the numbers gives the same value the same names on each call.
const char* anyStringCode(tvc_value value) {
  initializeStringBuffer();
  globalId = 0;
  codeOf(value, 0);
  fputs(anyStringBuf, stderr);
  return anyStringBuf;
}

tvc_value tvc_anyStringCode(tvc_value value) {
  anyStringCode(value);
  return tvc_mk_scon_n(anyStringBuf, bufferEnd);
}

/* ------------------------------------------------------ debugger helpers */

const char* getRecordElementName(tvc_value value, modelica_integer i) {
  initializeStringBuffer();
  // i is not checked: value must be a record and i one of its field numbers.
  appendText(descriptionOf(value)->fieldNames[i]);
  return anyStringBuf;
}

// getTypeOfAny writes into the same buffer that the answer ends up in, so the type is copied out
// and the answer built in separate memory first. An unknown kind, or a failure to build the
// answer, gives "Unknown tavrel type".
const char* getTavrelTypeElement(tvc_value value, modelica_integer index, int kind) {
  char* text = NULL;
  if (kind == 0) {
    tvc_value element = tvc_slot(value, (tvc_uint)index);
    char* type = NULL;
    if (crv_asprintf(&type, "%s", getTypeOfAny(element)) < 0) type = NULL;
    // index is a slot number here, so it must be at least 2: slot 2 takes fieldNames[0]. The name
    // shown is the element's raw word in decimal, so the integer 5 shows as 10.
    if (crv_asprintf(&text, "^done,crv_element={name=\"%ld\",displayName=\"%s\",type=\"%s\"}", (long)(intptr_t)element,
                     descriptionOf(value)->fieldNames[index - 2], type ? type : "") < 0) {
      text = NULL;
    }
    free(type);
  } else if (kind >= 1 && kind <= 4) {
    tvc_value element = kind == 1 ? tvc_gdb_listGet(value, index) : tvc_slot(value, (tvc_uint)index);
    char* type = NULL;
    if (crv_asprintf(&type, "%s", getTypeOfAny(element)) < 0) type = NULL;
    if (crv_asprintf(&text, "^done,crv_element={name=\"%ld\",displayName=\"[%d]\",type=\"%s\"}", (long)(intptr_t)element,
                     (int)index, type ? type : "") < 0) {
      text = NULL;
    }
    free(type);
  }
  // Only now may the buffer be emptied, since the element's type was read from it above.
  initializeStringBuffer();
  appendText(text ? text : "Unknown tavrel type");
  free(text);
  return anyStringBuf;
}
