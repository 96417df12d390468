/*
 * Keeps a chain of nodes together with its first and last node and a running length, so pushing at
 * either end and asking for the length need no walk. Both push functions get a finished, unlinked
 * node from newNode and only then change the list, so a failed push leaves it as it was. An empty
 * list has both end pointers null and length 0, and every change keeps these three in step.
 */
#include "util/list.h"

#include <stdlib.h>
#include <string.h>

#include "util/error_stream.h"

/* List operations receive no record: they throw through the one bound to the
 * calling thread. */

LIST* allocList(int itemSize) {
  if (itemSize < 0) throwStreamPrint(NULL, "out of memory");
  LIST* list = (LIST*)calloc(1, sizeof(LIST));
  if (!list) throwStreamPrint(NULL, "out of memory");
  // calloc has already made the list a valid empty one, so only the item size remains to be set.
  list->itemSize = itemSize;
  return list;
}

void freeList(LIST* list) {
  if (!list) return;
  listClear(list);
  free(list);
}

static LIST_NODE* newNode(LIST* list, const void* item) {
  if (!list) throwStreamPrint(NULL, "invalid list-pointer");
  if (!item && list->itemSize > 0) throwStreamPrint(NULL, "invalid data node");
  LIST_NODE* node = (LIST_NODE*)malloc(sizeof(LIST_NODE));
  if (!node) throwStreamPrint(NULL, "out of memory");
  /* at least one byte, so that an item of size 0 still gets its own copy */
  node->data = malloc(list->itemSize > 0 ? (size_t)list->itemSize : 1);
  if (!node->data) {
    // The throw leaves this function, so the half-built node must be released first.
    free(node);
    throwStreamPrint(NULL, "out of memory");
  }
  // The copy is shallow: what a pointer inside the item refers to stays shared with the caller.
  if (list->itemSize > 0) memcpy(node->data, item, (size_t)list->itemSize);
  node->next = NULL;
  return node;
}

void listPushFront(LIST* list, const void* item) {
  LIST_NODE* node = newNode(list, item);
  node->next = list->first;
  list->first = node;
  if (!list->last) list->last = node;
  list->length++;
}

void listPushBack(LIST* list, const void* item) {
  LIST_NODE* node = newNode(list, item);
  if (list->last) list->last->next = node;
  else list->first = node;
  list->last = node;
  list->length++;
}

void listPopFront(LIST* list) {
  if (!list || !list->first) return;
  LIST_NODE* node = list->first;
  list->first = node->next;
  // Without this, the next listPushBack would write through a pointer to the freed node.
  if (!list->first) list->last = NULL;
  free(node->data);
  free(node);
  list->length--;
}

void listClear(LIST* list) {
  if (!list) return;
  LIST_NODE* node = list->first;
  while (node) {
    // Read before the node is freed, since its next field is gone afterwards.
    LIST_NODE* next = node->next;
    free(node->data);
    free(node);
    node = next;
  }
  list->first = NULL;
  list->last = NULL;
  // The item size is kept, so the list can be filled again.
  list->length = 0;
}

int listLen(LIST* list) {
  if (!list) throwStreamPrint(NULL, "invalid list-pointer");
  return list->length;
}

// Returns the node's own copy, not a new one; the pointer is valid only until that node is popped
// or cleared.
void* listFirstData(LIST* list) {
  if (!list) throwStreamPrint(NULL, "invalid list-pointer");
  if (!list->first) throwStreamPrint(NULL, "empty list");
  return list->first->data;
}

void* listLastData(LIST* list) {
  if (!list) throwStreamPrint(NULL, "invalid list-pointer");
  if (!list->last) throwStreamPrint(NULL, "empty list");
  return list->last->data;
}

LIST_NODE* listFirstNode(LIST* list) {
  if (!list) throwStreamPrint(NULL, "invalid list-pointer");
  if (!list->first) throwStreamPrint(NULL, "invalid fist list-pointer");
  return list->first;
}

LIST_NODE* listNextNode(LIST_NODE* node) {
  if (!node) throwStreamPrint(NULL, "invalid list-node");
  return node->next;
}

void* listNodeData(LIST_NODE* node) {
  if (!node) throwStreamPrint(NULL, "invalid list-node");
  if (!node->data) throwStreamPrint(NULL, "invalid data node");
  return node->data;
}
