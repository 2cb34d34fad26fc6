#include "LineWriter.h"

#include <string_view>

#include "SymbolTable.h"

void LineWriter::writeBucketLine(int bucket, const Node* head) {
  putBucketLabel(bucket);
  putChain(head);
  endLine();
}

void LineWriter::writeLoadFactorLines(float loadFactor) {
  put("Load Factor: ");
  putLoadFactor(loadFactor);
  endLine();
  endLine();
}

// Entries are most of a long listing, so one with a short key is written
// with a single check for room, and the write position stays in a local
// while the chain is walked.
void LineWriter::putChain(const Node* head) {
  char* at = buffer + used;
  for (const Node* node = head; node != nullptr; node = node->next) {
    const std::string_view key = node->key;
    const bool last = node->next == nullptr;
    if (key.size() + kEntryExtra > static_cast<std::size_t>(end() - at)) {
      used = static_cast<std::size_t>(at - buffer);
      put(key);
      put(':');
      put(node->value);
      put(last ? "." : ", ");
      at = buffer + used;
      continue;
    }
    copyBytes(at, key.data(), key.size());
    at += key.size();
    *at++ = ':';
    at = std::to_chars(at, end(), node->value).ptr;
    // Both bytes of ", " are stored, room being reserved for them; only the
    // '.' counts after the last entry.
    at[0] = last ? '.' : ',';
    at[1] = ' ';
    at += last ? 1 : 2;
  }
  used = static_cast<std::size_t>(at - buffer);
}
