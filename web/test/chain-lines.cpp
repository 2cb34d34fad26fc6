// The grader's finding lines on a table after a line of commands, natively:
// what the page must show for the same table and commands.
//   chain-lines BUCKETS <<< "key value key d ..."
// Built by the page's tests against a test folder's table.
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "SymbolTable.h"
// The reader must follow the table's own header.
#include "ConsoleCommands.h"
#include "host/ChainReader.h"
#include "report/ChainCheck.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: chain-lines BUCKETS <COMMANDS\n";
    return 2;
  }
  const int built = std::stoi(argv[1]);
  SymbolTable table(built, false);
  chaincheck::Model model;
  for (std::string key, word; std::cin >> key >> word;) {
    switch (commandKind(word)) {
      case CommandKind::kDelete:
        table.deleteKey(key);
        model.erase(key);
        break;
      case CommandKind::kGet:
        table.getValue(key);
        break;
      case CommandKind::kStore:
        table.insertKeyVal(key, toValue(word));
        model[key] = toValue(word);
        break;
    }
  }
  std::vector<chainwalk::WalkedChain> chains;
  std::map<std::string, int, std::less<>> homes;
  const int buckets = chainreader::bucketCount(table, built);
  for (int i = 0; i < buckets; ++i) {
    chains.push_back(chainreader::readChain(table, i, buckets));
    for (const chainwalk::WalkedNode& node : chains.back().nodes) {
      if (node.home && *node.home >= 0) {
        homes.emplace(node.key, *node.home);
      }
    }
  }
  chaincheck::Expected expected;
  expected.model = &model;
  expected.homes = &homes;
  expected.buckets = buckets;
  expected.size = table.getSize();
  for (const std::string& line :
       chaincheck::checkChains(chains, true, expected)) {
    std::cout << line << '\n';
  }
  return 0;
}
