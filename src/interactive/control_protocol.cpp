/*
 * Cuts a stream of received bytes into control messages and parses their text. ControlInput keeps
 * the unfinished tail in pending_ between receives, so its calls must follow the order of the
 * bytes; the parse functions keep no state. parseControlMessage splits a message into operation,
 * sequence and raw attribute text, whose inner '#', ':' and '=' are left to parseClientAddress,
 * parseChangeValue and parseFilter. Malformed messages and attributes come back as error texts in
 * the result, not as exceptions.
 */
#include "interactive/control_protocol.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <math.h>
#include <stdlib.h>

const char* const ADDRESS_REFUSED_ERROR =
    "Error: Only a numeric loopback address (127.x.x.x) with a port from 1 to 65535 is accepted";
const char* const SHUT_DOWN_ERROR = "Error: The server is shutting down; the command was not executed";

namespace {

// For these operations the attribute part is optional, not forbidden: "start#1#x#end" parses too.
bool needsNoAttributes(const std::string& op) {
  return op == "start" || op == "pause" || op == "stop" || op == "shutdown";
}

bool knownOperation(const std::string& op) {
  return needsNoAttributes(op) || op == "setcontrolclienturl" || op == "settransferclienturl" ||
         op == "changevalue" || op == "changetime" || op == "setfilter";
}

// Empty parts are kept, so n separators give n + 1 parts: "a::b" yields "a", "" and "b", and an
// empty text yields one empty part.
std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// The cast matters: isspace is undefined for negative values, which a plain char above 127 may
// have.
bool separatesMessages(char c) { return c == '\0' || isspace((unsigned char)c); }

}  // namespace

// A true full means that more bytes of the same message may follow, so an unfinished tail waits in
// pending_; otherwise the tail is handed out as a message as it stands, even without "#end".
std::vector<std::string> ControlInput::take(const std::string& bytes, bool full) {
  std::vector<std::string> messages;
  pending_ += bytes;
  for (;;) {
    size_t start = 0;
    while (start < pending_.size() && separatesMessages(pending_[start])) ++start;
    pending_.erase(0, start);
    const size_t end = pending_.find("#end");
    const size_t zero = pending_.find('\0');
    /* The length of the first message and of what ends it. */
    size_t length = std::string::npos, ending = 0;
    // npos is the largest size_t, so this also holds when only a zero byte is found. The zero is
    // dropped with the message, while "#end" stays part of it: "start#1#end" has end = 7 and
    // length 11.
    if (zero < end) {
      length = zero;
      ending = 1;
    } else if (end != std::string::npos) {
      length = end + 4;
    }
    /* No message is longer than one receive: a longer text is cut there. */
    if ((length == std::string::npos || length > receiveSize_) && pending_.size() >= receiveSize_) {
      length = receiveSize_;
      // Nothing is dropped at a cut; the rest starts the next message.
      ending = 0;
    }
    if (length == std::string::npos) break;
    messages.push_back(pending_.substr(0, length));
    pending_.erase(0, length + ending);
  }
  if (!pending_.empty() && !full) {
    messages.push_back(pending_);
    pending_.clear();
  }
  return messages;
}

std::vector<std::string> ControlInput::finish() { return take("", false); }

// For "changevalue#3#1.5#x=2#end" the operation is "changevalue", the sequence "3" and the
// attributes "1.5#x=2". Fields read before an error stay filled.
ControlMessage parseControlMessage(const std::string& text) {
  ControlMessage m;
  const size_t last = text.rfind('#');
  if (last == std::string::npos) {
    m.error = "Error: Missing '#' symbol to separate tokens from end";
    return m;
  }
  // The match is exact, so even a blank after "end" is refused.
  if (text.compare(last + 1, std::string::npos, "end") != 0) {
    m.error = "Error: Missing 'end' string at the end of the message";
    return m;
  }
  const std::string rest = text.substr(0, last);
  const size_t first = rest.find('#');
  if (first == std::string::npos) {
    m.error = "Error: Missing '#' symbol to separate operation from sequence number";
    return m;
  }
  m.operation = rest.substr(0, first);
  const std::string remainder = rest.substr(first + 1);
  const size_t second = remainder.find('#');
  m.sequence = remainder.substr(0, second);
  if (second != std::string::npos) {
    m.attributes = remainder.substr(second + 1);
    m.hasAttributes = true;
  } else if (!needsNoAttributes(m.operation)) {
    m.error = "Error: Missing '#' symbol to separate sequence number from attribute";
    return m;
  }
  // Checked last: an unknown operation without attributes reports the missing '#' instead.
  if (!knownOperation(m.operation)) m.error = "Error: Unknown operation [please view documentation]";
  return m;
}

// The scan comes before strtod because strtod alone would also take "inf", "nan", hexadecimal and
// trailing text. Leading blanks, ".5" and "5." pass; ".", "1e" and "2 " do not. On failure *value
// is left untouched.
bool parseWholeDouble(const std::string& text, double* value) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && isspace((unsigned char)text[i])) ++i;
  const size_t start = i;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && isdigit((unsigned char)text[i])) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && isdigit((unsigned char)text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < n && isdigit((unsigned char)text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  if (i != n) return false;
  /* An overflow reads as an infinity, which no time or value may be. */
  const double read = strtod(text.c_str() + start, nullptr);
  if (!isfinite(read)) return false;
  *value = read;
  return true;
}

// Returns 0 for a refused text, which is never a valid port. Five digits at most keep the sum
// within a long; leading zeros count towards them.
int parsePort(const std::string& text) {
  if (text.empty() || text.size() > 5) return 0;
  long port = 0;
  for (char c : text) {
    if (!isdigit((unsigned char)c)) return 0;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535 ? (int)port : 0;
}

bool isLoopbackAddress(const std::string& ip) {
  struct in_addr address;
  if (inet_pton(AF_INET, ip.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

ClientAddress parseClientAddress(const std::string& attributes) {
  ClientAddress a;
  const size_t at = attributes.find('#');
  if (at == std::string::npos) {
    /* The defaults then: both are replied and the address is the default. */
    a.errors.push_back("Error: Missing '#' symbol to separate ip from parameter");
    a.errors.push_back("Error: Missing '#' symbol to separate port from parameter");
    a.acceptable = true;
    return a;
  }
  a.ip = attributes.substr(0, at);
  // Everything after the first '#' must be the port, so a further '#' makes it 0 and the address
  // is refused.
  a.port = parsePort(attributes.substr(at + 1));
  a.acceptable = a.port != 0 && isLoopbackAddress(a.ip);
  if (!a.acceptable) a.errors.push_back(ADDRESS_REFUSED_ERROR);
  return a;
}

// A bad time ends the parse with no items, but a bad item carries its own error and the others are
// still read: "1.5#x=2:y=z" gives x = 2 and an error for y. An empty list still yields one item,
// with the missing '=' error.
ChangeValueRequest parseChangeValue(const std::string& attributes) {
  ChangeValueRequest r;
  const size_t at = attributes.find('#');
  if (at == std::string::npos) {
    r.error = "Error: Missing '#' symbol to separate time from parameter";
    return r;
  }
  if (!parseWholeDouble(attributes.substr(0, at), &r.time)) {
    r.error = "Error: The time value is not a valid double value";
    return r;
  }
  for (const std::string& item : splitAt(attributes.substr(at + 1), ':')) {
    ValueChange change;
    const size_t equals = item.find('=');
    if (equals == std::string::npos) {
      change.error = "Error: Missing '=' between name and value";
    } else {
      change.name = item.substr(0, equals);
      if (!parseWholeDouble(item.substr(equals + 1), &change.value))
        change.error = "Error: The value is not a valid double value";
    }
    r.items.push_back(change);
  }
  return r;
}

// Without a '#' all names count as parameters: "a:b#c" gives variables a and b and parameter c,
// whereas "a:b" gives two parameters.
FilterRequest parseFilter(const std::string& attributes) {
  FilterRequest f;
  const size_t at = attributes.find('#');
  const std::string variables = at == std::string::npos ? "" : attributes.substr(0, at);
  const std::string parameters = at == std::string::npos ? attributes : attributes.substr(at + 1);
  for (const std::string& name : splitAt(variables, ':'))
    if (!name.empty()) f.variables.push_back(name);
  for (const std::string& name : splitAt(parameters, ':'))
    if (!name.empty()) f.parameters.push_back(name);
  return f;
}
