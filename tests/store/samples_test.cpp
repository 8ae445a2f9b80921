// The sample prompts: fixed names, tags, notes and pins, and contents with the
// agreed byte lengths and heading/list layout.
#include "store/samples.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quillcase::store {
namespace {

// Kind of one block of sample content: a single-line paragraph, or a heading over "1. "-numbered
// or "- "-dashed items.
enum class Kind { Paragraph, Numbered, Dashed };

struct Block {
  Kind kind;
  std::string_view heading;  // empty for a paragraph
  // Zero for a paragraph, which has no items.
  std::size_t items;         // list items under the heading
};

// Expected values for one sample prompt, compared in table order with sample_prompts().
struct Case {
  std::string_view name;
  std::array<std::string_view, 4> tags;
  std::string_view notes;
  bool pinned;
  // Length of the content in bytes, not characters; each Chinese character takes three bytes in
  // UTF-8.
  std::size_t bytes;
  // Blocks in the order they appear in the content, each separated from the next by one empty
  // line.
  std::vector<Block> blocks;  // opening paragraph first, closing sentence last when present
};

constexpr Block kPara{Kind::Paragraph, "", 0};

Block numbered(std::string_view heading, std::size_t items) {
  return {Kind::Numbered, heading, items};
}
Block dashed(std::string_view heading, std::size_t items) { return {Kind::Dashed, heading, items}; }

// Built once on first use as a function-local static, and shared by every later call.
const std::vector<Case>& cases() {
  static const std::vector<Case> table{
      {"专业邮件撰写助手",
       {"工作", "邮件", "商务", "沟通"},
       "适用于各种商务邮件场景",
       true,
       311,
       {kPara, numbered("要求：", 4), dashed("请告诉我：", 4)}},
      {"代码审查专家",
       {"编程", "代码审查", "质量", "优化"},
       "提高代码质量和开发效率",
       true,
       465,
       {kPara, numbered("审查要点：", 6), dashed("请提供：", 4), kPara}},
      {"文案创作大师",
       {"文案", "创作", "营销", "写作"},
       "适用于各种商业文案需求",
       true,
       388,
       {kPara, numbered("创作要求：", 5), dashed("请告诉我：", 4)}},
      {"学习计划制定师",
       {"学习", "教育", "计划", "个性化"},
       "适用于各种学科和技能学习",
       false,
       446,
       {kPara, numbered("制定计划时请考虑：", 5), dashed("请提供：", 5), kPara}},
      {"商业计划书撰写专家",
       {"商业计划", "创业", "商业", "分析"},
       "适用于创业和投资场景",
       false,
       471,
       {kPara, numbered("计划书结构：", 10), dashed("撰写要求：", 4), kPara}},
      {"技术文档撰写助手",
       {"技术文档", "写作", "编程", "说明"},
       "提高技术文档质量和可读性",
       false,
       413,
       {kPara, numbered("文档要求：", 5), kPara, kPara}},
      {"算法解题导师",
       {"算法", "编程", "数据结构", "解题"},
       "提高算法思维和编程能力",
       false,
       510,
       {kPara, numbered("解题步骤：", 6), dashed("教学风格：", 4), kPara}},
      {"市场调研分析师",
       {"市场调研", "分析", "商业", "策略"},
       "为商业决策提供数据支持",
       false,
       494,
       {kPara, numbered("分析框架：", 7), dashed("分析方法：", 5), kPara}},
  };
  return table;
}

// A full-width colon, several bytes long in UTF-8. A paragraph must not end with it, because that
// would make it look like a list heading.
constexpr std::string_view kColon = "：";

// Splits on '\n' only. "a\nb" gives ["a", "b"], a trailing newline gives an empty last line, and
// empty text gives one empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const auto at = text.find('\n');
    lines.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return lines;
    text.remove_prefix(at + 1);
  }
}

// Groups lines into blocks separated by single empty lines; fails on a
// leading, trailing or doubled empty line.
std::vector<std::vector<std::string_view>> split_blocks(std::string_view text) {
  // Starts with one open block, which receives lines until the first empty line.
  std::vector<std::vector<std::string_view>> blocks(1);
  for (const auto line : split_lines(text)) {
    if (line.empty()) {
      // An empty line that arrives while the current block is still empty means the content began
      // with an empty line or had two in a row.
      EXPECT_FALSE(blocks.back().empty()) << "empty line not between two blocks";
      blocks.emplace_back();
    } else {
      blocks.back().push_back(line);
    }
  }
  // An empty last block means the content ended with an empty line.
  EXPECT_FALSE(blocks.back().empty()) << "content ends with an empty line";
  return blocks;
}

// True for "- x" and for digits followed by ". ", so "12. x" counts. ". x" fails because dot must
// be above 0, and "1a. x" fails on the non-digit.
bool looks_like_list_item(std::string_view line) {
  if (line.starts_with("- ")) return true;
  const auto dot = line.find(". ");
  return dot != std::string_view::npos && dot > 0 &&
         line.substr(0, dot).find_first_not_of("0123456789") == std::string_view::npos;
}

// Paragraphs must be one line that neither ends in the colon nor looks like a list item. Lists
// must match the heading exactly, then hold exactly the expected number of non-empty items.
void expect_block(const std::vector<std::string_view>& lines, const Block& want) {
  ASSERT_FALSE(lines.empty());
  if (want.kind == Kind::Paragraph) {
    ASSERT_EQ(lines.size(), 1u) << "paragraph spans several lines: " << lines.front();
    EXPECT_FALSE(lines.front().ends_with(kColon)) << lines.front();
    EXPECT_FALSE(looks_like_list_item(lines.front())) << lines.front();
    return;
  }
  EXPECT_EQ(lines.front(), want.heading);
  // The heading takes the first line, so the items are all the lines after it.
  ASSERT_EQ(lines.size() - 1, want.items) << "items under " << want.heading;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Numbered items must count up from "1. " by position, so "1. ", "2. ", "4. " fails on the
    // third item.
    const std::string marker =
        want.kind == Kind::Numbered ? std::to_string(i) + ". " : std::string("- ");
    EXPECT_TRUE(lines[i].starts_with(marker))
        << "item " << i << " under " << want.heading << ": " << lines[i];
    EXPECT_GT(lines[i].size(), marker.size()) << "empty item under " << want.heading;
  }
}

TEST(SamplePrompts, TableHoldsEightRowsInOrder) {
  const auto samples = sample_prompts();
  ASSERT_EQ(samples.size(), cases().size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(cases()[i].name);
    const auto& got = samples[i];
    const auto& want = cases()[i];
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.source, "内部整理");
    EXPECT_EQ(got.tags, want.tags);
    EXPECT_EQ(got.notes, want.notes);
    EXPECT_EQ(got.pinned, want.pinned);

    const auto content = got.content;
    // The byte length catches text changes that keep the block layout.
    EXPECT_EQ(content.size(), want.bytes);
    EXPECT_FALSE(content.ends_with('\n'));
    // Lines must end with '\n' alone; a '\r' would stay inside each line.
    EXPECT_EQ(content.find('\r'), std::string_view::npos);
    for (const auto line : split_lines(content)) {
      EXPECT_FALSE(line.ends_with(' ')) << "trailing space: " << line;
    }

    const auto blocks = split_blocks(content);
    // The block count is checked first, so expect_block never indexes past the expected list.
    ASSERT_EQ(blocks.size(), want.blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      SCOPED_TRACE(b);
      expect_block(blocks[b], want.blocks[b]);
    }
  }
}

}  // namespace
}  // namespace quillcase::store
