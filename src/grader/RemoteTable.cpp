#include "RemoteTable.h"

#include <cstring>
#include <utility>

namespace {

using hostproto::Op;
using hostproto::Reply;
using hostproto::Request;
using hostproto::Status;

RemoteHost* runningHost = nullptr;

std::string quoted(std::string_view key) {
  std::string text = "\"";
  text.append(key);
  text += '"';
  return text;
}

const char* word(bool value) { return value ? "true" : "false"; }

}  // namespace

RemoteHost* RemoteHost::current() { return runningHost; }

void RemoteHost::setCurrent(RemoteHost* host) { runningHost = host; }

RemoteTable::RemoteTable(int _maxBuckets, bool /*_debug*/)
    : host(RemoteHost::current()) {
  number =
      static_cast<std::uint32_t>(call(Op::kBuild, {}, _maxBuckets).value_or(0));
}

RemoteTable::~RemoteTable() { call(Op::kDestroy); }

std::optional<std::int32_t> RemoteTable::call(Op op, std::string_view key,
                                              std::int32_t argument) const {
  if (host == nullptr || key.size() > hostproto::kMaxKeyBytes) {
    return std::nullopt;
  }
  Request request;
  request.op = op;
  request.table = number;
  request.argument = argument;
  request.keyLength = static_cast<std::uint16_t>(key.size());
  if (!key.empty()) {  // an empty view may have no data at all
    std::memcpy(request.key, key.data(), key.size());
  }
  const std::optional<Reply> reply = host->call(request);
  if (!reply) {
    return std::nullopt;
  }
  return reply->value;
}

bool RemoteTable::callForBool(bool standIn, Op op, std::string_view key,
                              std::int32_t argument) const {
  const std::optional<std::int32_t> value = call(op, key, argument);
  return value ? *value != 0 : standIn;
}

void RemoteTable::finding(const std::string& line) const {
  if (host != nullptr) {
    host->finding(line);
  }
}

bool RemoteTable::insertKeyVal(std::string key, int value) {
  const auto present = model.find(key);
  const bool isNew = present == model.end();
  const std::optional<std::int32_t> answer =
      call(Op::kInsertKeyVal, key, value);
  const bool result = answer ? *answer != 0 : isNew;
  if (result != isNew) {
    finding(quoted(key) +
            (isNew ? " was not in the table" : " was in the table") +
            ", but insertKeyVal(" + quoted(key) + ", " + std::to_string(value) +
            ") returned " + word(result));
  }
  if (isNew) {
    model.emplace(std::move(key), value);
  } else {
    present->second = value;
  }
  return result;
}

bool RemoteTable::deleteKey(std::string key) {
  const auto present = model.find(key);
  const bool wasThere = present != model.end();
  const bool result = callForBool(wasThere, Op::kDeleteKey, key);
  if (result != wasThere) {
    finding(
        quoted(key) +
        (wasThere ? " was inserted and not deleted" : " was not in the table") +
        ", but deleteKey(" + quoted(key) + ") returned " + word(result));
  }
  if (wasThere) {
    model.erase(present);
  }
  return result;
}

int RemoteTable::getValue(std::string key) const {
  const auto present = model.find(key);
  const int expected = present == model.end() ? -1 : present->second;
  const int result = call(Op::kGetValue, key).value_or(expected);
  if (present == model.end() && result != -1) {
    finding(quoted(key) + " is not in the table, but getValue(" + quoted(key) +
            ") is " + std::to_string(result));
  } else if (present != model.end() && result != present->second) {
    finding(quoted(key) + " holds " + std::to_string(present->second) +
            ", but getValue(" + quoted(key) + ") is " + std::to_string(result));
  }
  return result;
}

bool RemoteTable::containsKey(std::string key) const {
  const bool present = model.find(key) != model.end();
  const bool result = callForBool(present, Op::kContainsKey, key);
  if (result != present) {
    finding(quoted(key) +
            (present ? " was inserted and not deleted"
                     : " was deleted or never inserted") +
            ", but containsKey(" + quoted(key) + ") is " + word(result));
  }
  return result;
}

bool RemoteTable::isEmpty() const {
  const bool result = callForBool(model.empty(), Op::kIsEmpty);
  if (result != model.empty()) {
    finding("the table holds " + std::to_string(model.size()) +
            " keys, but isEmpty() is " + word(result));
  }
  return result;
}

int RemoteTable::getSize() const {
  const int result =
      call(Op::kGetSize).value_or(static_cast<int>(model.size()));
  if (result < 0 || static_cast<std::size_t>(result) != model.size()) {
    finding("the table holds " + std::to_string(model.size()) +
            " keys, but getSize() is " + std::to_string(result));
  }
  return result;
}

void RemoteTable::printMe() const { call(Op::kPrintMe); }

float RemoteTable::loadFactor() const {
  const std::optional<std::int32_t> answer = call(Op::kLoadFactor);
  if (!answer) {
    return 0;  // only the part's own checks read it, and they are not shown
  }
  const auto bits = static_cast<std::uint32_t>(*answer);
  float load = 0;
  std::memcpy(&load, &bits, sizeof load);
  return load;
}

void RemoteTable::rehashIntoNew(RemoteTable* other) {
  if (other == nullptr || other == this) {
    return;
  }
  call(Op::kRehashIntoNew, {}, static_cast<std::int32_t>(other->number));
  // Every key moves, and a key that both hold takes this table's value.
  for (auto& entry : model) {
    other->model[entry.first] = entry.second;
  }
  model.clear();
}

bool RemoteTable::testLinks() const {
  return callForBool(true, Op::kTestLinks);
}
