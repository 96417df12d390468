#ifndef CRV_TAVREL_CORE_H
#define CRV_TAVREL_CORE_H
/* The value layout of the extension language Tavrel, its shared constants and
 * constructors, structural equality and hashing, and the printers.
 *
 * A value is one machine word (8 bytes here):
 *   low bit 0  an integer, stored as value * 2;
 *   low bit 1  a reference: the address of a heap object + 3. The object
 *              starts with a header word; slot n lies at address + 8 * n.
 *
 * Header h of an object (unsigned; the encoding does not depend on the word
 * size):
 *   0                       the empty list
 *   low two bits 11         a forwarding marker
 *   8 * L + 37              a string of L bytes: the bytes and a zero byte
 *                           follow the header
 *   2057                    a real: the double in slot 1
 *   slots * 1024 + ctor * 4 a structure: ctor 0 tuple, 1 option or list cell
 *                           (NONE 4, SOME 1028, cell 2052), 2 to 254 record
 *                           (slot 1 the description, then the fields), 200 a
 *                           freed object, 255 array
 *
 * Objects live on the collected heap: structures in scanned memory, strings
 * and reals in pointer-free memory. The collector recognises interior
 * pointers, so a reference word alone keeps its object alive.
 *
 * Strings are immutable. Every operation that makes one gives
 * tvc_emptystring for an empty result and the entry of tvc_strings_len1 for a
 * one-character result (other than the zero byte) instead of allocating.
 *
 * The printers write into one process-wide growable buffer (anyStringBuf);
 * the texts they return point into it and stay valid until its next use. They
 * serve one thread at a time. */

#include <stddef.h>
#include <stdint.h>

#include "util/crv_types.h"
#include "util/thread_data.h"

typedef void* tvc_value; /* one Tavrel word */
typedef uintptr_t tvc_uint;

/* ------------------------------------------------------------- the words */

static inline int tvc_is_immediate(tvc_value v) { return ((tvc_uint)v & 1) == 0; }
static inline tvc_value tvc_mk_icon(intptr_t i) { return (tvc_value)((tvc_uint)i << 1); }
static inline intptr_t tvc_unbox_integer(tvc_value v) { return (intptr_t)v >> 1; }
static inline tvc_value tvc_mk_bcon(int b) { return tvc_mk_icon(b ? 1 : 0); }

static inline void* tvc_untag_ptr(tvc_value v) { return (char*)v - 3; }
static inline tvc_value tvc_tag_ptr(const void* object) { return (tvc_value)((const char*)object + 3); }

static inline tvc_uint tvc_getheader(tvc_value v) { return *(const tvc_uint*)tvc_untag_ptr(v); }
/* Slot n (slot 0 is the header). */
static inline tvc_value* tvc_slots(tvc_value v) { return (tvc_value*)tvc_untag_ptr(v); }
static inline tvc_value tvc_slot(tvc_value v, tvc_uint n) { return tvc_slots(v)[n]; }

#define TVC_NILHDR ((tvc_uint)0)
#define TVC_REALHDR ((tvc_uint)2057)
#define TVC_NONEHDR ((tvc_uint)4)
#define TVC_SOMEHDR ((tvc_uint)1028)
#define TVC_CONSHDR ((tvc_uint)2052)
#define TVC_ARRAY_CTOR 255
#define TVC_FREE_CTOR 200
/* Headers above this are not taken as objects by the printers. */
#define TVC_MAX_OBJECT_HEADER ((tvc_uint)1049599)

static inline tvc_uint TVC_STRUCTHDR(tvc_uint slots, tvc_uint ctor) { return (slots << 10) + (ctor << 2); }
static inline tvc_uint TVC_STRINGHDR(tvc_uint length) { return 8 * length + 37; }
static inline tvc_uint TVC_HDRSLOTS(tvc_uint h) { return h >> 10; }
static inline unsigned TVC_HDRCTOR(tvc_uint h) { return (unsigned)((h >> 2) & 255); }
static inline int TVC_HDRISSTRING(tvc_uint h) { return (h & 7) == 5; }
static inline int TVC_HDRISFORWARD(tvc_uint h) { return (h & 3) == 3; }
static inline tvc_uint TVC_HDRSTRLEN(tvc_uint h) { return (h >> 3) - 4; }

/* The bytes and the length of a string value. */
static inline char* tvc_string_data(tvc_value s) { return (char*)tvc_untag_ptr(s) + sizeof(tvc_uint); }
static inline size_t tvc_string_length(tvc_value s) { return (size_t)TVC_HDRSTRLEN(tvc_getheader(s)); }

static inline double tvc_unbox_real(tvc_value r) {
  double d;
  __builtin_memcpy(&d, tvc_slots(r) + 1, sizeof d);
  return d;
}

/* The description a record's slot 1 refers to. */
typedef struct record_description {
  const char* name;              /* the record's name */
  const char* path;              /* its full path */
  const char* const* fieldNames; /* one per field (slots 2 ...) */
} record_description;

/* ----------------------------------------------------- shared constants */

typedef struct TVC_HEADER_OBJECT {
  tvc_uint header;
} TVC_HEADER_OBJECT;

extern const TVC_HEADER_OBJECT tvc_nil;
extern tvc_value const tvc_emptystring;
/* Entry c: the one-character string of the byte c; entry 0 is null. */
extern tvc_value tvc_strings_len1[256];

static inline tvc_value tvc_mk_nil(void) { return tvc_tag_ptr(&tvc_nil); }

/* Literal forms for generated constant definitions (anyStringCode writes
 * text that uses them). */
#define TVC_DEFSTRUCTLIT(NAME, SLOTS, CTOR) \
  struct {                                  \
    tvc_uint header;                        \
    const void* data[SLOTS];                \
  } NAME = {((tvc_uint)(SLOTS) << 10) + ((tvc_uint)(CTOR) << 2),
#define TVC_DEFSTRINGLIT(NAME, LEN, VALUE) \
  struct {                                 \
    tvc_uint header;                       \
    char data[(LEN) + 1];                  \
  } NAME = {8 * (tvc_uint)(LEN) + 37, VALUE}
#define TVC_DEFREALLIT(NAME, VALUE) \
  struct {                          \
    tvc_uint header;                \
    double data[2];                 \
  } NAME = {TVC_REALHDR, {VALUE, 0.0}}
#define TVC_REFSTRUCTLIT(NAME) tvc_tag_ptr(&(NAME).header)
#define TVC_REFSTRINGLIT(NAME) tvc_tag_ptr(&(NAME).header)
#define TVC_REFREALLIT(NAME) tvc_tag_ptr(&(NAME).header)

/* ---------------------------------------------------------- constructors */

/* A string object of length bytes with its header and final zero set; the
 * caller fills the bytes at the returned address. */
char* tvc_mk_scon_len_ret_ptr(size_t length);
/* A string of the bytes given: the shared constants for the empty and the
 * one-character results, else a new object. */
tvc_value tvc_mk_scon_n(const char* bytes, size_t length);
tvc_value tvc_mk_scon(const char* text);
/* Turns a string just made by tvc_mk_scon_len_ret_ptr into its value, giving
 * the shared constant instead where there is one. */
tvc_value tvc_finish_string(char* data);

tvc_value tvc_mk_rcon(double d);
/* A structure with its header set; the slots are zero for the caller. */
tvc_value tvc_mk_box_no_assign(size_t slots, unsigned ctor);
tvc_value tvc_mk_box_arr(size_t slots, unsigned ctor, const tvc_value* values);
tvc_value tvc_mk_cons(tvc_value head, tvc_value rest);
tvc_value tvc_mk_some(tvc_value content);
tvc_value tvc_mk_none(void);
/* A heap copy of a modelling-language array descriptor (its sizes cloned);
 * the array is a BASE_ARRAY. Returns the copy's address. */
void* tvc_mk_modelica_array(const void* array);

/* -------------------------------------------------- equality and hashing */

/* Structural equality. An object of a shape no value has ends the process
 * with exit status 1. */
int valueEq(tvc_value a, tvc_value b);
/* Structural djb2 hash from hash; list heads and record descriptions do not
 * enter it. */
uint32_t tvc_prim_hash(tvc_value value, uint32_t hash);
/* tvc_prim_hash(value, 5381) modulo m; m 0 fails through the Tavrel target
 * of the record bound to the calling thread. */
modelica_integer valueHashMod(tvc_value value, modelica_integer m);
tvc_value boxptr_valueHashMod(THREAD_DATA* threadData, tvc_value value, tvc_value m);

/* ---------------------------------------------------------------- texts */

extern char* anyStringBuf;
extern size_t anyStringBufSize;
extern int globalId;

/* Allocates the buffer (8192 bytes) on first use, else empties it. */
void initializeStringBuffer(void);
/* Makes room for needed bytes after position: grows to needed + 2 * size
 * when fewer remain. */
void checkAnyStringBufSize(size_t position, size_t needed);

const char* anyString(tvc_value value);
tvc_value tvc_anyString(tvc_value value);
void printAny(tvc_value value);
void debug__print(tvc_value prefix, tvc_value value);
const char* getTypeOfAny(tvc_value value);
void printTypeOfAny(tvc_value value);
const char* anyStringCode(tvc_value value);
tvc_value tvc_anyStringCode(tvc_value value);

/* ------------------------------------------------------------- failures */

/* A failing builtin: the long jump (value 1) to the Tavrel target of
 * threadData (null: the record bound to the calling thread). With no target
 * to reach it says so and aborts. Prints nothing otherwise. */
void tvc_throw(THREAD_DATA* threadData) CRV_NORETURN;
/* Memory for a value that cannot be had is a failure of the builtin that
 * asked for it: tvc_throw of threadData (null: the record bound to the
 * calling thread). With no record at all it ends the process with "out of
 * memory for a Tavrel value". */
void tvc_throw_out_of_memory(THREAD_DATA* threadData) CRV_NORETURN;
/* An internal fault (a failed check of a precondition): the check's text on
 * standard error, then abort. */
void tvc_fatal(const char* file, int line, const char* check) CRV_NORETURN;
#define TVC_CHECK(condition) \
  ((condition) ? (void)0 : tvc_fatal(__FILE_NAME__, __LINE__, #condition))

/* ------------------------------------------------------ debugger helpers */

int isOptionNone(tvc_value value);
modelica_integer tvc_gdb_arrayLength(tvc_value value);
/* Element i (1-based), through the builtins on the calling thread's record. */
tvc_value tvc_gdb_arrayGet(tvc_value value, modelica_integer i);
tvc_value tvc_gdb_listGet(tvc_value value, modelica_integer i);
/* The name of field i (from 0) of a record, in the text buffer. */
const char* getRecordElementName(tvc_value value, modelica_integer i);
/* kind 0 record field (slot index), 1 list element index, 2 to 4 slot index. */
const char* getTavrelTypeElement(tvc_value value, modelica_integer index, int kind);

#endif
