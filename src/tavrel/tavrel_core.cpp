/*
 * Allocates and tags Tavrel values, compares and hashes them by structure, and carries failures to
 * the calling thread's jump target. The constructors get memory through scanned or pointerFree,
 * which do not return null: a failed allocation leaves by tvc_throw_out_of_memory. Empty strings,
 * NONE and the empty list are static objects tagged like heap ones, so code that reads headers
 * need not tell them apart. valueEq and tvc_prim_hash let the header decide which slots to visit.
 * The one-character table is filled during static initialisation and only read afterwards.
 */
#include "tavrel/tavrel_core.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "util/base_array.h"
#include "util/crv_alloc_interface.h"
#include "util/error_stream.h"
#include "tavrel/tavrel_builtins.h"

/* ----------------------------------------------------- shared constants */

namespace {

// Laid out as a heap string is, header word first and then the bytes, so a tagged pointer to it
// reads like any other string. One word of bytes leaves room for a character and its final zero.
struct StaticString {
  tvc_uint header;
  unsigned char bytes[sizeof(tvc_uint)];
};

constexpr StaticString emptyStringObject = {37, {0}};

struct OneCharacterStrings {
  StaticString entry[256];
  constexpr OneCharacterStrings() : entry() {
    for (int c = 0; c < 256; c++) {
      entry[c].header = 45; /* 8 * 1 + 37 */
      for (unsigned char& b : entry[c].bytes) b = 0;
      entry[c].bytes[0] = (unsigned char)c;
    }
  }
};
constexpr OneCharacterStrings oneCharacterObjects;

constexpr TVC_HEADER_OBJECT noneObject = {TVC_NONEHDR};

}  // namespace

const TVC_HEADER_OBJECT tvc_nil = {TVC_NILHDR};
tvc_value const tvc_emptystring = tvc_tag_ptr(&emptyStringObject);
tvc_value tvc_strings_len1[256];

namespace {
// The loop starts at 1, so entry 0 stays null; code that looks a string up here must first rule
// out the zero byte.
struct FillOneCharacterTable {
  FillOneCharacterTable() {
    for (int c = 1; c < 256; c++) tvc_strings_len1[c] = tvc_tag_ptr(&oneCharacterObjects.entry[c]);
  }
} fillOneCharacterTable;
}  // namespace

/* ------------------------------------------------------------- failures */

void tvc_throw(THREAD_DATA* threadData) {
  THREAD_DATA* td = threadData ? threadData : crv_bound_thread_data();
  // The jump leaves the callers' frames at once: nothing after a failing call runs, so resources
  // held there are not released on the way.
  if (td && td->tvcJumper) siglongjmp(*td->tvcJumper, 1);
  crv_throw_function(td); /* reports that nothing can catch it, aborts */
}

void tvc_throw_out_of_memory(THREAD_DATA* threadData) {
  THREAD_DATA* td = threadData ? threadData : crv_bound_thread_data();
  if (!td) tvc_fatal(__FILE_NAME__, __LINE__, "out of memory for a Tavrel value");
  tvc_throw(td);
}

void tvc_fatal(const char* file, int line, const char* check) {
  fprintf(stderr, "%s:%d: %s\n", file, line, check);
  // abort need not flush open streams, so pending output is written out first.
  fflush(NULL);
  abort();
}

/* ---------------------------------------------------------- constructors */

namespace {

/* The collector's memory without the allocation table's throw, which aims
 * at the other targets: a constructor knows no record, so its failure goes
 * through the one bound to the thread, like arrayCreate's. */
void* scanned(size_t bytes) {
  void* p = crv_collected_malloc_or_null(bytes);
  if (!p) tvc_throw_out_of_memory(NULL);
  return p;
}

// The collector does not look for references in this memory, so only strings and reals may live
// here; an object referred to from it alone could be reclaimed.
void* pointerFree(size_t bytes) {
  void* p = crv_collected_malloc_atomic_or_null(bytes);
  if (!p) tvc_throw_out_of_memory(NULL);
  return p;
}

void* scannedWords(size_t words) {
  size_t bytes;
  // An overflowing size becomes SIZE_MAX, so the request fails as out of memory instead of
  // wrapping round to a small block that the caller would overrun.
  if (__builtin_mul_overflow(words, sizeof(tvc_uint), &bytes)) bytes = SIZE_MAX;
  return scanned(bytes);
}

}  // namespace

// Reserves the header word, the bytes and one final zero: length 5 takes 8 + 5 + 1 = 14 bytes and
// gets header 8 * 5 + 37 = 77, from which (77 >> 3) - 4 gives 5 again.
char* tvc_mk_scon_len_ret_ptr(size_t length) {
  size_t bytes;
  if (__builtin_add_overflow(length, sizeof(tvc_uint) + 1, &bytes)) bytes = SIZE_MAX;
  tvc_uint* object = (tvc_uint*)pointerFree(bytes);
  object[0] = TVC_STRINGHDR(length);
  char* data = (char*)(object + 1);
  data[length] = 0;
  return data;
}

// Steps back one word from data to the header and reads the length there. Callers must go on with
// the returned value, since a shared constant may replace the new object, which is then left to
// the collector.
tvc_value tvc_finish_string(char* data) {
  tvc_value s = tvc_tag_ptr(data - sizeof(tvc_uint));
  size_t length = tvc_string_length(s);
  if (length == 0) return tvc_emptystring;
  if (length == 1 && data[0]) return tvc_strings_len1[(unsigned char)data[0]];
  return s;
}

tvc_value tvc_mk_scon_n(const char* bytes, size_t length) {
  if (length == 0) return tvc_emptystring;
  if (length == 1 && bytes[0]) return tvc_strings_len1[(unsigned char)bytes[0]];
  char* data = tvc_mk_scon_len_ret_ptr(length);
  memcpy(data, bytes, length);
  return tvc_tag_ptr(data - sizeof(tvc_uint));
}

// The length ends at the first zero byte; bytes with zeros among them need tvc_mk_scon_n.
tvc_value tvc_mk_scon(const char* text) { return tvc_mk_scon_n(text, strlen(text)); }

tvc_value tvc_mk_rcon(double d) {
  /* Header and two slots: the double takes one; the second keeps the slot
   * count of the header true. */
  size_t bytes = 3 * sizeof(tvc_uint);
  tvc_uint* object = (tvc_uint*)pointerFree(bytes);
  object[0] = TVC_REALHDR;
  memcpy(object + 1, &d, sizeof d);
  return tvc_tag_ptr(object);
}

tvc_value tvc_mk_box_no_assign(size_t slots, unsigned ctor) {
  size_t words;
  // One word more than the slots, for the header: a list cell has 2 slots, so 3 words, and header
  // 2 * 1024 + 1 * 4 = 2052.
  if (__builtin_add_overflow(slots, (size_t)1, &words)) words = SIZE_MAX;
  tvc_uint* object = (tvc_uint*)scannedWords(words);
  object[0] = TVC_STRUCTHDR(slots, ctor);
  return tvc_tag_ptr(object);
}

tvc_value tvc_mk_box_arr(size_t slots, unsigned ctor, const tvc_value* values) {
  tvc_value box = tvc_mk_box_no_assign(slots, ctor);
  // With no slots, values is not read and may be null.
  if (slots) memcpy(tvc_slots(box) + 1, values, slots * sizeof(tvc_value));
  return box;
}

tvc_value tvc_mk_cons(tvc_value head, tvc_value rest) {
  tvc_value cell = tvc_mk_box_no_assign(2, 1);
  tvc_slots(cell)[1] = head;
  tvc_slots(cell)[2] = rest;
  return cell;
}

tvc_value tvc_mk_some(tvc_value content) {
  tvc_value some = tvc_mk_box_no_assign(1, 1);
  tvc_slots(some)[1] = content;
  return some;
}

tvc_value tvc_mk_none(void) { return tvc_tag_ptr(&noneObject); }

void* tvc_mk_modelica_array(const void* array) {
  const BASE_ARRAY* source = (const BASE_ARRAY*)array;
  /* Scanned: the copy refers to its sizes and to the elements. */
  BASE_ARRAY* copy = (BASE_ARRAY*)scanned(sizeof(BASE_ARRAY));
  *copy = *source;
  // Must follow the assignment, which would otherwise overwrite the copy's own sizes with the
  // source's.
  clone_base_array_spec(source, copy);
  return copy;
}

/* -------------------------------------------------- equality and hashing */

namespace {

CRV_NORETURN void unknownShape(const char* file, int line, tvc_uint h) {
  fprintf(stderr, "%s:%d: %d slots; ctor %u - FAILED to detect the type\n", file, line, (int)TVC_HDRSLOTS(h),
          TVC_HDRCTOR(h));
  fflush(NULL);
  exit(1);
}

// Both bounds are included; an empty range, from above to, counts as equal.
int slotsEq(tvc_value a, tvc_value b, tvc_uint from, tvc_uint to) {
  for (tvc_uint i = from; i <= to; i++) {
    if (!valueEq(tvc_slot(a, i), tvc_slot(b, i))) return 0;
  }
  return 1;
}

}  // namespace

// Recursion is spent on inner slots only; the content of SOME and the rest of a list continue in
// the loop, so a long list does not deepen the stack.
int valueEq(tvc_value a, tvc_value b) {
  for (;;) {
    // Settles equal integers and shared objects. It also makes a real holding NaN equal to itself,
    // while two separate NaN objects differ below.
    if (a == b) return 1;
    if (tvc_is_immediate(a) || tvc_is_immediate(b)) return 0;
    tvc_uint h = tvc_getheader(a);
    // Equal headers mean the same kind, length or slot count, and constructor, so from here on the
    // shape of a alone decides and memcmp has one length for both.
    if (h != tvc_getheader(b)) return 0;
    if (h == TVC_NILHDR) return 1;
    if (h == TVC_REALHDR) return tvc_unbox_real(a) == tvc_unbox_real(b);
    if (TVC_HDRISSTRING(h)) return memcmp(tvc_string_data(a), tvc_string_data(b), tvc_string_length(a)) == 0;
    if (h & 3) unknownShape(__FILE_NAME__, __LINE__, h);

    tvc_uint n = TVC_HDRSLOTS(h);
    unsigned ctor = TVC_HDRCTOR(h);
    if (ctor == TVC_ARRAY_CTOR) return slotsEq(a, b, 1, n); /* every element, the first too */
    // Slot 1, the description, is passed over: constructor number, slot count and fields decide. A
    // record without fields has nothing left to compare.
    if (ctor >= 2 && ctor <= 254 && n > 0) return n == 1 || slotsEq(a, b, 2, n);
    if (ctor == 0 && n > 0) return slotsEq(a, b, 1, n);
    if (ctor == 1 && n == 0) return 1;
    if (ctor == 1 && n == 1) {
      a = tvc_slot(a, 1);
      b = tvc_slot(b, 1);
      continue;
    }
    if (ctor == 1 && n == 2) {
      /* Lists element by element; equal only when both end together. */
      if (!valueEq(tvc_slot(a, 1), tvc_slot(b, 1))) return 0;
      a = tvc_slot(a, 2);
      b = tvc_slot(b, 2);
      continue;
    }
    unknownShape(__FILE_NAME__, __LINE__, h);
  }
}

namespace {

inline uint32_t djb2Bytes(uint32_t hash, const unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; i++) hash = hash * 33 + bytes[i];
  return hash;
}

// Takes the low byte first by shifting, so the result does not depend on the machine's byte order.
inline uint32_t djb2Word32(uint32_t hash, uint32_t word) {
  for (int i = 0; i < 4; i++) hash = hash * 33 + ((word >> (8 * i)) & 0xff);
  return hash;
}

}  // namespace

uint32_t tvc_prim_hash(tvc_value value, uint32_t hash) {
  while (!tvc_is_immediate(value)) {
    tvc_uint h = tvc_getheader(value);
    if (h == TVC_REALHDR) return djb2Bytes(hash, (const unsigned char*)(tvc_slots(value) + 1), sizeof(double));
    if (TVC_HDRISSTRING(h)) {
      return djb2Bytes(hash, (const unsigned char*)tvc_string_data(value), tvc_string_length(value));
    }
    if (h & 3) return hash;
    hash = djb2Word32(hash, TVC_HDRCTOR(h));
    tvc_uint n = TVC_HDRSLOTS(h);
    if (n == 0) return hash;
    // Slots 2 to n - 1 recurse and slot n continues in the loop, which keeps long lists off the
    // stack. With 3 slots, slot 2 recurses and slot 3 loops; slot 1 enters only when it is the
    // last, as in SOME.
    for (tvc_uint i = 2; i + 1 <= n; i++) hash = tvc_prim_hash(tvc_slot(value, i), hash);
    value = tvc_slot(value, n);
  }
  return djb2Word32(hash, (uint32_t)tvc_unbox_integer(value));
}

modelica_integer valueHashMod(tvc_value value, modelica_integer m) {
  if (m == 0) tvc_throw(NULL);
  // The modulus is taken as unsigned, so a negative m acts as a very large one.
  return (modelica_integer)(tvc_prim_hash(value, 5381) % (unsigned long)m);
}

tvc_value boxptr_valueHashMod(THREAD_DATA* threadData, tvc_value value, tvc_value m) {
  intptr_t modulus = tvc_unbox_integer(m);
  if (modulus == 0) tvc_throw(threadData);
  return tvc_mk_icon((intptr_t)(tvc_prim_hash(value, 5381) % (unsigned long)modulus));
}

/* ------------------------------------------------------ debugger helpers */

int isOptionNone(tvc_value value) {
  // Reads the header at once, so value must be a reference, not an integer. Strings are ruled out
  // first because a short one also shows no slots: 45 >> 10 is 0.
  tvc_uint h = tvc_getheader(value);
  return !TVC_HDRISSTRING(h) && TVC_HDRSLOTS(h) == 0;
}

modelica_integer tvc_gdb_arrayLength(tvc_value value) {
  tvc_uint h = tvc_getheader(value);
  return (modelica_integer)(TVC_HDRISSTRING(h) ? h >> 5 : TVC_HDRSLOTS(h));
}

tvc_value tvc_gdb_arrayGet(tvc_value value, modelica_integer i) {
  // The builtin takes its index as a Tavrel word, hence the boxing of i.
  return boxptr_arrayGet(crv_bound_thread_data(), value, tvc_mk_icon(i));
}

tvc_value tvc_gdb_listGet(tvc_value value, modelica_integer i) {
  return boxptr_listGet(crv_bound_thread_data(), value, tvc_mk_icon(i));
}
