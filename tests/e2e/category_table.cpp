// Prints the store's category table as one JSON object, keys and keywords in table order, so the
// end-to-end tests can hold the page's own copy against it. Usage: quillcase_category_table
#include <cstdio>
#include <string>

#include "store/categories.h"
#include "store/json.h"

int main() {
  quillcase::store::Json table = quillcase::store::Json::object();
  for (const auto& row : quillcase::store::category_keywords()) {
    auto& keywords = table[std::string(row.key)] = quillcase::store::Json::array();
    for (const auto keyword : row.keywords) keywords.push_back(std::string(keyword));
  }
  const std::string text = quillcase::store::compact_text(table);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
