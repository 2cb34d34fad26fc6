/*
 * Compares the chains walked out of a table with what a sound table would hold, and words each
 * difference as a finding. checkChains sends each chain through its links and then its keys,
 * noting every key met in a map shared by the chains; the search for missing keys reads that map,
 * so it has to come after them all. Null pointers in Expected switch off the checks that need
 * them, while its brokenBuckets and aboutLinks are written to along the way. checkListing works
 * apart from this, holding the table's printed lines against the same chains.
 */
#include "report/ChainCheck.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

namespace chaincheck {
namespace {

using chainwalk::WalkedChain;
using chainwalk::WalkedNode;

std::string shown(const WalkedNode& node) {
  // quoted() ends with a quote mark, so inserting one place before the end puts the dots inside
  // it: a cut key reads "abc...".
  std::string text = quoted(node.key);
  if (node.keyCut) {
    text.insert(text.size() - 1, "...");
  }
  return text;
}

// The same key:value form as a word of the listing, so checkListing can compare the two as plain
// strings.
std::string entry(const WalkedNode& node) {
  return node.key + ":" + std::to_string(node.value);
}

std::string bucketLabel(int bucket) {
  return "bucket " + std::to_string(bucket);
}

// `"a"`, `"a" and "b"`, `"a", "b" and "c"`, `"a", "b", "c" and 2 more`:
// `count` keys, of which `keys` holds the first (all of them, or more than
// the named ones).
std::string keyList(const std::vector<std::string>& keys, std::size_t count) {
  constexpr std::size_t kNamed = 3;
  std::string text;
  // Four keys are all named, since "and 1 more" would save nothing; five become three names and
  // "and 2 more". `keys` has to hold at least as many as are named here.
  const std::size_t named = count > kNamed + 1 ? kNamed : count;
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) {
      // The last name gets " and " only when all are named; otherwise the "more" part below brings
      // it.
      text += i + 1 == named && named == count ? " and " : ", ";
    }
    text += quoted(keys[i]);
  }
  if (named < count) {
    text += " and " + std::to_string(count - named) + " more";
  }
  return text;
}

std::string keyList(const std::vector<std::string>& keys) {
  return keyList(keys, keys.size());
}

// What a prev holds, in words: a key, empty, or outside the chain.
std::string prevText(const WalkedChain& chain, int prev) {
  if (prev == chainwalk::kPrevEmpty) {
    return "empty";
  }
  // The sign is tested before the cast, which would turn a negative index into a huge one. A
  // negative value other than kPrevEmpty therefore also reads as outside the chain.
  if (prev < 0 || static_cast<std::size_t>(prev) >= chain.nodes.size()) {
    return "a node outside the chain";
  }
  return shown(chain.nodes[static_cast<std::size_t>(prev)]);
}

}  // namespace

// Goes through the nodes in chain order and looks at the chain's end last, so the links come out
// sorted by position. firstBrokenLink relies on that. A fault at the end is given the index one
// past the last node.
std::vector<BrokenLink> brokenLinks(const WalkedChain& chain) {
  std::vector<BrokenLink> links;
  const std::string where = bucketLabel(chain.bucket) + ": ";
  // A line is where the link is, then the words on the link itself.
  const auto add = [&links](int node, BrokenLink::Kind kind,
                            const std::string& lead, const std::string& said) {
    // The last field is the offset in the line at which the words on the link itself begin.
    links.push_back({node, kind, lead + said, lead.size()});
  };
  for (std::size_t i = 0; i < chain.nodes.size(); ++i) {
    const WalkedNode& node = chain.nodes[i];
    const int at = static_cast<int>(i);
    const std::string prevIs =
        shown(node) + ".prev is " + prevText(chain, node.prev);
    if (i == 0 && node.prev != chainwalk::kPrevEmpty) {
      add(at, BrokenLink::Kind::kHeadPrev,
          where + shown(node) + " heads the chain, but ",
          prevIs + ", not empty");
    }
    // A prev is an index into the same chain, so node i has to hold i - 1. In a chain "a", "b",
    // "c" where the prev of "c" is 0, the test at i = 2 finds 0 instead of 1 and says that
    // "b".next is "c", but "c".prev is "a", not "b".
    if (i > 0 && node.prev != at - 1) {
      const WalkedNode& before = chain.nodes[i - 1];
      add(at,
          node.prev == chainwalk::kPrevEmpty ? BrokenLink::Kind::kPrevMissing
                                             : BrokenLink::Kind::kPrevWrong,
          where + shown(before) + ".next is " + shown(node) + ", but ",
          prevIs + ", not " + shown(before));
    }
  }
  const int end = static_cast<int>(chain.nodes.size());
  if (chain.end == WalkedChain::End::kLoops && !chain.nodes.empty()) {
    const WalkedNode& last = chain.nodes.back();
    // A negative loopsTo becomes a number beyond any node here, and the wording below then falls
    // back to "a node". A link to the last node itself is told apart by to + 1 being the chain's
    // length.
    const auto to = static_cast<std::size_t>(chain.loopsTo);
    add(end, BrokenLink::Kind::kLoops, where,
        to + 1 == chain.nodes.size()
            ? shown(last) + ".next is " + shown(last) +
                  " itself: the chain never ends"
            : shown(last) + ".next is " +
                  (to < chain.nodes.size() ? shown(chain.nodes[to])
                                           : "a node") +
                  ", which comes before it: the chain never ends");
  }
  if (chain.end == WalkedChain::End::kGoesOn) {
    add(end, BrokenLink::Kind::kGoesOn, where,
        "the chain goes on past " + std::to_string(chainwalk::kMaxNodes) +
            " nodes");
  }
  return links;
}

namespace {

// A chain broken once is broken from there on, and one line says where.
std::string firstBrokenLink(const WalkedChain& chain) {
  std::vector<BrokenLink> links = brokenLinks(chain);
  return links.empty() ? std::string() : std::move(links.front().line);
}

// Each key of a chain: in its own bucket, once, and as the model has it.
void checkKeys(const WalkedChain& chain, const Expected& expected,
               std::map<std::string, int, std::less<>>& seenIn,
               std::vector<std::string>& findings) {
  const std::string where = bucketLabel(chain.bucket);
  for (const WalkedNode& node : chain.nodes) {
    // seenIn covers the chains checked so far in this call, so a repeat is found both within a
    // chain and across two buckets.
    const auto seen = seenIn.find(node.key);
    if (seen != seenIn.end()) {
      findings.push_back(
          seen->second == chain.bucket
              ? where + ": " + shown(node) + " is in the chain twice"
              : shown(node) + " is in " + bucketLabel(seen->second) +
                    " and in " + where);
      if (expected.aboutLinks != nullptr) {
        expected.aboutLinks->push_back(findings.back());
      }
      // A repeat keeps the bucket first noted and gets no further checks, so its home and value
      // are not reported a second time.
      continue;
    }
    seenIn.emplace(node.key, chain.bucket);
    // The home is optional, and without one the node's placement is left unjudged. A node in the
    // wrong bucket still goes on to the model check, so it can give two findings.
    if (node.home && *node.home != chain.bucket) {
      findings.push_back(where + " holds " + shown(node) +
                         ", but hashFunction(" + shown(node) + ", " +
                         std::to_string(expected.buckets) + ") is " +
                         std::to_string(*node.home));
    }
    if (expected.model == nullptr) {
      continue;
    }
    const auto modelled = expected.model->find(node.key);
    // A cut key is only the start of the real one, so a match with a key of the model would prove
    // nothing, and its value is not compared.
    if (node.keyCut || modelled == expected.model->end()) {
      findings.push_back(where + " holds " + shown(node) +
                         ", which was deleted or never inserted");
    } else if (modelled->second != node.value) {
      findings.push_back(where + " holds " + quoted(entry(node)) + ", but " +
                         shown(node) + " was last given " +
                         std::to_string(modelled->second));
    }
  }
}

// The line for the keys a chain should hold and does not.
std::string missingLine(const WalkedChain* chain, int bucket,
                        const std::vector<std::string>& keys) {
  const bool one = keys.size() == 1;
  const std::string tail = ", but " + keyList(keys) + (one ? " was" : " were") +
                           " inserted and not deleted";
  if (chain == nullptr) {
    return unheldLine(keys, keys.size());
  }
  // Has to come before the last return, which takes the chain's last node.
  if (chain->nodes.empty()) {
    return bucketLabel(bucket) + ": the chain is empty" + tail;
  }
  return bucketLabel(bucket) + ": the chain ends after " +
         shown(chain->nodes.back()) + tail;
}

// A chain broken once is broken from there on, and one line says where;
// then each of its keys.
void checkChain(const WalkedChain& chain, const Expected& expected,
                std::map<std::string, int, std::less<>>& seenIn,
                std::vector<std::string>& findings) {
  const std::string broken = firstBrokenLink(chain);
  std::set<int>* const before = expected.brokenBuckets;
  // With a set given, insert() succeeds only the first time a bucket is found broken, so a set
  // kept over several calls silences repeats. With none, the break is reported on every call.
  if (!broken.empty() &&
      (before == nullptr || before->insert(chain.bucket).second)) {
    findings.push_back(broken);
    if (expected.aboutLinks != nullptr) {
      expected.aboutLinks->push_back(broken);
    }
  }
  // Runs for a broken chain too: the nodes that were reached still have keys to check, and
  // checkMissing needs them in seenIn.
  checkKeys(chain, expected, seenIn, findings);
}

void checkMissing(const std::vector<WalkedChain>& chains, bool whole,
                  const Expected& expected,
                  const std::map<std::string, int, std::less<>>& seenIn,
                  std::vector<std::string>& findings) {
  if (expected.model == nullptr) {
    return;
  }
  std::map<int, const WalkedChain*> walked;
  for (const WalkedChain& chain : chains) {
    walked.emplace(chain.bucket, &chain);
  }
  // By bucket, in order; -1 for the keys of no known bucket.
  std::map<int, std::vector<std::string>> missing;
  for (const auto& [key, value] : *expected.model) {
    if (seenIn.count(key) != 0) {
      continue;
    }
    int home = -1;
    if (expected.homes != nullptr) {
      const auto known = expected.homes->find(key);
      home = known == expected.homes->end() ? -1 : known->second;
    }
    // A missing key is blamed on its own bucket if that chain was walked. If the walk was not
    // whole, a key whose bucket was not walked is passed over, since it may sit in a chain nobody
    // looked at.
    if (walked.count(home) != 0 || (whole && home < 0)) {
      missing[home].push_back(key);
    } else if (whole) {
      // The home is known but no chain was walked for it, so the key joins those without a home
      // and the line names no bucket.
      missing[-1].push_back(key);
    }
  }
  // The map is sorted, so the line for -1, which finds no chain and goes to unheldLine, comes
  // before those of the buckets.
  for (const auto& [home, keys] : missing) {
    const auto chain = walked.find(home);
    findings.push_back(missingLine(
        chain == walked.end() ? nullptr : chain->second, home, keys));
  }
}

}  // namespace

std::vector<std::string> chainFindings(const WalkedChain& chain,
                                       const Expected& expected) {
  std::vector<std::string> findings;
  // Starts empty on each call, so only repeats within this one chain are found. Keys missing from
  // the chain and the count against getSize() are left to checkChains.
  std::map<std::string, int, std::less<>> seenIn;
  checkChain(chain, expected, seenIn, findings);
  return findings;
}

std::string unheldLine(const std::vector<std::string>& first,
                       std::size_t count) {
  // `count` decides between singular and plural, not the length of `first`, which may hold only
  // the keys to be named.
  const bool one = count == 1;
  return keyList(first, count) + (one ? " was" : " were") +
         " inserted and not deleted, but no chain holds " +
         (one ? "it" : "them");
}

std::string countLine(std::size_t count, int size) {
  // A negative size means there is nothing to compare with, and is ruled out before the cast. An
  // empty line stands for no finding; 2 keys against a size of 3 give "the chains hold 2 keys, but
  // getSize() is 3".
  if (size < 0 || count == static_cast<std::size_t>(size)) {
    return std::string();
  }
  return "the chains hold " + std::to_string(count) +
         (count == 1 ? " key" : " keys") + ", but getSize() is " +
         std::to_string(size);
}

namespace {

// A word "key:value", the value a whole number.
bool isEntry(std::string_view word) {
  // Searching from the right lets a key hold colons itself: "a:b:7" is the key "a:b" with 7. A
  // colon in front would mean an empty key, which is refused.
  const std::size_t colon = word.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    return false;
  }
  std::string_view value = word.substr(colon + 1);
  if (!value.empty() && value.front() == '-') {
    value.remove_prefix(1);
  }
  // Checked after the minus is taken off, so "a:-" is no entry.
  return !value.empty() &&
         value.find_first_not_of("0123456789") == std::string_view::npos;
}

// "Bucket #N| words" as its bucket and words; false for any other line, and
// for one with a word that is no key:value, whose form is the table's own.
bool listingLine(std::string_view line, int& bucket,
                 std::vector<std::string>& words) {
  constexpr std::string_view kStart = "Bucket #";
  if (line.substr(0, kStart.size()) != kStart) {
    return false;
  }
  std::size_t at = kStart.size();
  long number = 0;
  bool digits = false;
  // The bound ends the loop at the first value too large for an int, and the test below then
  // refuses the line.
  while (at < line.size() && line[at] >= '0' && line[at] <= '9' &&
         number < (1L << 31)) {
    number = number * 10 + (line[at] - '0');
    digits = true;
    ++at;
  }
  if (!digits || at >= line.size() || line[at] != '|' || number >= (1L << 31)) {
    return false;
  }
  bucket = static_cast<int>(number);
  // The caller passes the same vector for each line, so the words of the last one have to go.
  words.clear();
  std::string word;
  bool ours = true;
  const auto flush = [&word, &words, &ours] {
    // Dots after an entry are dropped, so "a:1..." counts as "a:1", and a word of dots alone
    // disappears.
    while (!word.empty() && word.back() == '.') {
      word.pop_back();
    }
    if (!word.empty()) {
      // One word of another form spoils the whole line, but reading goes on to its end.
      ours = ours && isEntry(word);
      words.push_back(word);
    }
    word.clear();
  };
  for (++at; at < line.size(); ++at) {
    const char c = line[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
      flush();
    } else {
      word += c;
    }
  }
  // The last word has no separator behind it to end it.
  flush();
  return ours;
}

}  // namespace

// Made for reading, with hex escapes such as \x07. C++ source is written by cppLiteral instead,
// since a \x escape there would also swallow hex digits that follow it.
std::string quoted(std::string_view key) {
  std::string text = "\"";
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\t') {
      text += "\\t";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      text += escape;
    } else {
      text += c;
    }
  }
  text += '"';
  return text;
}

std::vector<std::string> checkChains(const std::vector<WalkedChain>& chains,
                                     bool whole, const Expected& expected) {
  std::vector<std::string> findings;
  std::map<std::string, int, std::less<>> seenIn;
  std::size_t count = 0;
  for (const WalkedChain& chain : chains) {
    checkChain(chain, expected, seenIn, findings);
    // Counts nodes, not different keys, so a key held twice counts twice against getSize().
    count += chain.nodes.size();
  }
  checkMissing(chains, whole, expected, seenIn, findings);
  // Chains that are only part of the table cannot add up to its size, so the count is compared for
  // a whole walk alone.
  std::string counted = whole ? countLine(count, expected.size) : "";
  if (!counted.empty()) {
    findings.push_back(std::move(counted));
  }
  return findings;
}

std::vector<std::string> checkListing(std::string_view listing,
                                      const std::vector<WalkedChain>& chains) {
  std::map<int, const WalkedChain*> byBucket;
  for (const WalkedChain& chain : chains) {
    byBucket.emplace(chain.bucket, &chain);
  }
  std::vector<std::string> findings;
  std::set<int> listed;
  std::vector<std::string> words;
  while (!listing.empty()) {
    const std::size_t end = listing.find('\n');
    const std::string_view line = listing.substr(0, end);
    // Without a final newline the rest is removed outright: npos + 1 wraps to 0, which would
    // remove nothing and keep the loop running forever.
    listing.remove_prefix(end == std::string_view::npos ? listing.size()
                                                        : end + 1);
    int bucket = 0;
    // The first readable line of a bucket is the one compared. A line that cannot be read never
    // reaches the insert, so a later line for the same bucket still counts.
    if (!listingLine(line, bucket, words) || !listed.insert(bucket).second) {
      continue;
    }
    const auto chain = byBucket.find(bucket);
    if (chain == byBucket.end()) {
      continue;
    }
    const std::vector<WalkedNode>& nodes = chain->second->nodes;
    // Runs to the longer of the two, with an empty string where one has ended. No real item is
    // empty: an entry has its colon, and listingLine drops empty words.
    for (std::size_t i = 0; i < std::max(words.size(), nodes.size()); ++i) {
      const std::string held = i < nodes.size() ? entry(nodes[i]) : "";
      const std::string shows = i < words.size() ? words[i] : "";
      if (held != shows) {
        // Stops at the first difference, as one skipped node shifts all that follow. For a chain
        // a:1, b:2, c:3 listed as "a:1 c:3", it says only that "c:3" is shown where the chain
        // holds "b:2".
        findings.push_back("the listing shows " +
                           (shows.empty() ? "nothing more" : quoted(shows)) +
                           " in " + bucketLabel(bucket) + "; the chain holds " +
                           (held.empty() ? "nothing more" : quoted(held)));
        break;
      }
    }
  }
  return findings;
}

}  // namespace chaincheck
