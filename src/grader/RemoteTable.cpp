#include "RemoteTable.h"

#include <cstring>
#include <utility>

namespace {

using hostproto::Op;
using hostproto::Reply;
using hostproto::Request;
using hostproto::Status;

RemoteHost* runningHost = nullptr;

RemoteHost& hostOfThePart() {
  if (runningHost == nullptr) {
    throw PartEnded{"   could not be run: no table host serves this part"};
  }
  return *runningHost;
}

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
    : host(hostOfThePart()) {
  number = static_cast<std::uint32_t>(call(Op::build, {}, _maxBuckets));
  built = true;
}

RemoteTable::~RemoteTable() {
  if (!built || host.ended()) {
    return;
  }
  Request request;
  request.op = Op::destroy;
  request.table = number;
  host.call(request, false);
}

std::int32_t RemoteTable::call(Op op, std::string_view key,
                               std::int32_t argument) const {
  Request request;
  request.op = op;
  request.table = number;
  request.argument = argument;
  if (key.size() > hostproto::kMaxKeyBytes) {
    throw PartEnded{"   could not be run: a key of the suite is too long for "
                    "the table host"};
  }
  request.keyLength = static_cast<std::uint16_t>(key.size());
  std::memcpy(request.key, key.data(), key.size());
  return host.call(request, true).value;
}

bool RemoteTable::callForBool(Op op, std::string_view key,
                              std::int32_t argument) const {
  return call(op, key, argument) != 0;
}

void RemoteTable::finding(const std::string& line) const { host.finding(line); }

bool RemoteTable::insertKeyVal(std::string key, int value) {
  const bool result = callForBool(Op::insertKeyVal, key, value);
  const auto present = model.find(key);
  const bool isNew = present == model.end();
  if (result != isNew) {
    finding(quoted(key) + (isNew ? " was not in the table" : " was in the table") +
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
  const bool result = callForBool(Op::deleteKey, key);
  const auto present = model.find(key);
  const bool wasThere = present != model.end();
  if (result != wasThere) {
    finding(quoted(key) +
            (wasThere ? " was inserted and not deleted"
                      : " was not in the table") +
            ", but deleteKey(" + quoted(key) + ") returned " + word(result));
  }
  if (wasThere) {
    model.erase(present);
  }
  return result;
}

int RemoteTable::getValue(std::string key) const {
  const int result = call(Op::getValue, key);
  const auto present = model.find(key);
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
  const bool result = callForBool(Op::containsKey, key);
  const bool present = model.find(key) != model.end();
  if (result != present) {
    finding(quoted(key) +
            (present ? " was inserted and not deleted"
                     : " was deleted or never inserted") +
            ", but containsKey(" + quoted(key) + ") is " + word(result));
  }
  return result;
}

bool RemoteTable::isEmpty() const {
  const bool result = callForBool(Op::isEmpty);
  if (result != model.empty()) {
    finding("the table holds " + std::to_string(model.size()) +
            " keys, but isEmpty() is " + word(result));
  }
  return result;
}

int RemoteTable::getSize() const {
  const int result = call(Op::getSize);
  if (result < 0 || static_cast<std::size_t>(result) != model.size()) {
    finding("the table holds " + std::to_string(model.size()) +
            " keys, but getSize() is " + std::to_string(result));
  }
  return result;
}

void RemoteTable::printMe() const { call(Op::printMe); }

float RemoteTable::loadFactor() const {
  const auto bits = static_cast<std::uint32_t>(call(Op::loadFactor));
  float load = 0;
  std::memcpy(&load, &bits, sizeof load);
  return load;
}

void RemoteTable::rehashIntoNew(RemoteTable* other) {
  if (other == nullptr || other == this) {
    return;
  }
  call(Op::rehashIntoNew, {}, static_cast<std::int32_t>(other->number));
  // Every key moves, and a key that both hold takes this table's value.
  for (auto& entry : model) {
    other->model[entry.first] = entry.second;
  }
  model.clear();
}

bool RemoteTable::testLinks() const { return callForBool(Op::testLinks); }
