/*
 * Takes a host's reply apart and turns anything but a sound answer into the ending of the part.
 * parse() is called as bytes arrive, until it finds a whole reply; checkGreeting() then judges the
 * first one, and checkReply() each answer to a request. checkQuiet() belongs before a request,
 * when nothing should be waiting. No state is kept here: the unread bytes stay in the caller's
 * string.
 */
#include "run/ReplyCheck.h"

#include <cstring>
#include <string>

namespace replycheck {

using hostproto::Op;
using hostproto::Status;

namespace {

bool isBoolean(Op op) {
  switch (op) {
    case Op::kInsertKeyVal:
    case Op::kDeleteKey:
    case Op::kContainsKey:
    case Op::kIsEmpty:
    case Op::kTestLinks:
      return true;
    default:
      return false;
  }
}

// A value that no sound host gives for the request: a boolean other than 0
// or 1, a table number past the host's tables.
bool outOfRange(const hostproto::Request& request,
                const hostproto::Reply& reply) {
  // For operations that are neither boolean nor a build, every value passes; a wrong size or
  // stored value is left for the model in RemoteTable to find.
  if (isBoolean(request.op)) {
    return reply.value != 0 && reply.value != 1;
  }
  return request.op == Op::kBuild &&
         (reply.value < 0 ||
          static_cast<std::uint32_t>(reply.value) >= hostproto::kMaxTables);
}

grading::Ending withDetail(grading::Ending::Kind kind, std::string detail) {
  grading::Ending ending;
  ending.kind = kind;
  ending.detail = std::move(detail);
  return ending;
}

}  // namespace

grading::Ending protocolError(const char* what) {
  return withDetail(grading::Ending::Kind::kProtocol, what);
}

grading::Ending outOfMemory(unsigned memoryMegabytes) {
  return withDetail(grading::Ending::Kind::kOutOfMemory,
                    std::to_string(memoryMegabytes));
}

Parsed parse(std::string& pending, hostproto::Reply& reply) {
  // An incomplete reply leaves pending as it was, so the caller can append more bytes and call
  // again. The header is then decoded afresh.
  if (pending.size() < hostproto::kReplyHeaderBytes) {
    return Parsed::kIncomplete;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(pending.data());
  if (!hostproto::decodeHeader(bytes, reply)) {
    return Parsed::kMalformed;
  }
  const std::size_t length = hostproto::kReplyHeaderBytes + reply.textLength;
  if (pending.size() < length) {
    return Parsed::kIncomplete;
  }
  // The copy relies on decodeHeader having refused a text longer than a reply can hold, and on the
  // length test above: a header announcing 10 bytes with only 4 present has already returned.
  std::memcpy(reply.text, bytes + hostproto::kReplyHeaderBytes,
              reply.textLength);
  if (pending.size() > length) {
    return Parsed::kMalformed;
  }
  pending.clear();
  return Parsed::kComplete;
}

std::optional<grading::Ending> checkQuiet(const std::string& pending) {
  if (pending.empty()) {
    return std::nullopt;
  }
  return protocolError(grading::protocol::kSpokeUnasked);
}

std::optional<grading::Ending> checkGreeting(const hostproto::Reply& hello) {
  if (hello.status != Status::kHello || hello.value != hostproto::kVersion) {
    return withDetail(grading::Ending::Kind::kNoGreeting, {});
  }
  return std::nullopt;
}

std::optional<grading::Ending> checkReply(const hostproto::Request& request,
                                          const hostproto::Reply& reply,
                                          unsigned memoryMegabytes) {
  const std::string text(reply.text, reply.textLength);
  switch (reply.status) {
    case Status::kDone:
      break;
    case Status::kException:
      return withDetail(grading::Ending::Kind::kThrew, text);
    case Status::kOutOfMemory:
      return outOfMemory(memoryMegabytes);
    case Status::kRefused:
      return withDetail(grading::Ending::Kind::kProtocol,
                        grading::protocol::refused(text));
    case Status::kHello:
      return protocolError(grading::protocol::kGreetedAgain);
    default:
      return protocolError(grading::protocol::kNoReply);
  }
  // Reached only with kDone. An isEmpty answer of 2 ends the part here, just like a status that is
  // no reply.
  if (outOfRange(request, reply)) {
    return protocolError(grading::protocol::kNoReply);
  }
  return std::nullopt;
}

}  // namespace replycheck
