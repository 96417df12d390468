#ifndef CRV_CONTROL_PROTOCOL_H
#define CRV_CONTROL_PROTOCOL_H
/* The text protocol of the interactive server, as pure functions of the
 * message text: operation "#" sequence ["#" attributes] "#end". Nothing here
 * touches the simulation; the control server executes what these return. */

#include <string>
#include <vector>

struct ControlMessage {
  /* Empty when the message names a known operation; else the error reply
   * (none of these errors is followed by a "done" reply). */
  std::string error;
  std::string operation;
  std::string sequence;
  std::string attributes;
  bool hasAttributes = false;
};

ControlMessage parseControlMessage(const std::string& text);

/* Cuts what the control server receives into messages. A client may send
 * faster than the server reads, so one receive can hold several messages,
 * and the last of them may be cut by the size of the receive: each message
 * ends at its first "#end", or at a zero byte (the end of a C string), and
 * blanks and zero bytes between messages only separate them. A text cut by
 * a full receive waits for the rest from the next receive; any other text
 * without an end is a message of its own, so that its error reply tells the
 * client. No message is longer than one receive: a longer text is cut there. */
class ControlInput {
 public:
  explicit ControlInput(size_t receiveSize) : receiveSize_(receiveSize) {}
  /* The messages complete with the bytes of one receive, in order; full:
   * the receive took as many bytes as it may. */
  std::vector<std::string> take(const std::string& bytes, bool full);
  /* What is left once no byte can come any more. */
  std::vector<std::string> finish();

 private:
  size_t receiveSize_;
  std::string pending_;
};

/* The whole text (blanks before it allowed, nothing after it) as a finite
 * decimal floating-point number; false for anything else: "inf", "nan", hex,
 * and a number too large for a double (such as 1e999). */
bool parseWholeDouble(const std::string& text, double* value);

/* A port: the whole text a decimal integer from 1 to 65535, else 0. */
int parsePort(const std::string& text);

/* Whether ip is a numeric IPv4 loopback address (127.0.0.0/8). */
bool isLoopbackAddress(const std::string& ip);

struct ClientAddress {
  std::string ip;
  int port = 0;
  /* The error replies, in order; a "done" follows them. */
  std::vector<std::string> errors;
  /* Whether the address may be used; when not, the current one stays. */
  bool acceptable = false;
};

/* The attributes ip "#" port of the two address operations. */
ClientAddress parseClientAddress(const std::string& attributes);

extern const char* const ADDRESS_REFUSED_ERROR;
/* The reply to a message that follows a "shutdown" (no "done" after it). */
extern const char* const SHUT_DOWN_ERROR;

struct ValueChange {
  std::string name;
  double value = 0;
  /* Non-empty: this item is not applied and the text is replied. */
  std::string error;
};

struct ChangeValueRequest {
  std::string error; /* not followed by "done" */
  double time = 0;
  std::vector<ValueChange> items;
};

/* time "#" name "=" value [":" name "=" value ...] */
ChangeValueRequest parseChangeValue(const std::string& attributes);

struct FilterRequest {
  std::vector<std::string> variables;
  std::vector<std::string> parameters;
};

/* [variables separated by ":"] "#" [parameters]; without "#" all are
 * parameters. Empty names are left out. */
FilterRequest parseFilter(const std::string& attributes);

#endif
