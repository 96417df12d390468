#ifndef CRV_LIST_H
#define CRV_LIST_H
/* A singly linked list of fixed-size items. Items are copied in by value; each
 * node owns its copy and frees it with itself. The event lists hold longs
 * (zero-crossing indexes).
 *
 * Every operation that is given no list or no node throws through the record
 * bound to the calling thread. */

typedef struct LIST_NODE {
  void* data; /* the node's own copy of one item */
  struct LIST_NODE* next;
} LIST_NODE;

typedef struct LIST {
  LIST_NODE* first;
  LIST_NODE* last;
  int itemSize; /* bytes per item */
  int length;
} LIST;

LIST* allocList(int itemSize);
/* Clears and frees the list; a null list is ignored. */
void freeList(LIST* list);
/* Copy itemSize bytes of item into a new first (last) node. */
void listPushFront(LIST* list, const void* item);
void listPushBack(LIST* list, const void* item);
/* Frees the first node and its item; a null or empty list is ignored. */
void listPopFront(LIST* list);
/* Frees every node and item; a null list is ignored. */
void listClear(LIST* list);
int listLen(LIST* list);
/* The first (last) item; an empty list throws "empty list". */
void* listFirstData(LIST* list);
void* listLastData(LIST* list);
/* The first node; an empty list throws, so callers test the length first. */
LIST_NODE* listFirstNode(LIST* list);
/* The next node, or null after the last one. */
LIST_NODE* listNextNode(LIST_NODE* node);
void* listNodeData(LIST_NODE* node);

#endif
