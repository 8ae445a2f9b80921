#include "library_gen.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "store/database.h"
#include "store/sql.h"

namespace quillcase::bench {

namespace {

// SplitMix64: small, fast and the same everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

constexpr std::array<std::string_view, 24> kTitles = {"代码审查助手",
                                                      "小红书爆款文案",
                                                      "周报总结生成器",
                                                      "英文邮件润色",
                                                      "论文摘要改写",
                                                      "产品需求文档",
                                                      "SQL 查询优化",
                                                      "翻译成地道英文",
                                                      "面试问题准备",
                                                      "短视频脚本",
                                                      "Code Review Assistant",
                                                      "Blog Post Outline",
                                                      "Meeting Notes Summarizer",
                                                      "Python Refactoring Coach",
                                                      "Cold Email Writer",
                                                      "UX Copy Reviewer",
                                                      "Resume Polisher",
                                                      "Data Analysis Helper",
                                                      "学习计划制定",
                                                      "旅行攻略规划",
                                                      "Midjourney 绘画提示词",
                                                      "健身饮食建议",
                                                      "React 组件设计",
                                                      "市场调研报告"};

constexpr std::array<std::string_view, 30> kSentences = {
    "你是一位经验丰富的软件工程师，请仔细审查下面的代码，指出潜在的错误和性能问题。",
    "请用简洁专业的语气改写这段文字，保留原意，去掉重复的表达。",
    "根据以下要点写一篇小红书风格的种草文案，加入适量的表情符号和话题标签。",
    "把这周的工作内容整理成周报，分为已完成、进行中和下周计划三部分。",
    "请将下面的中文翻译成地道的英文，注意语气自然，不要逐字直译。",
    "列出五个最常见的面试问题，并给出结构清晰的参考回答。",
    "分析这份销售数据，找出增长最快的三个地区，并说明可能的原因。",
    "为一款面向大学生的学习应用写一段产品介绍，不超过两百字。",
    "请扮演一位资深产品经理，帮我梳理这个功能的用户故事和验收标准。",
    "用 Markdown 表格对比这三种方案的优点、缺点和适用场景。",
    "检查这段 SQL 语句，给出索引建议，并解释执行计划中的瓶颈。",
    "写一个适合发在朋友圈的旅行总结，语气轻松，带一点幽默。",
    "You are a senior software engineer. Review the following code and point out bugs, "
    "edge cases and performance problems.",
    "Rewrite the paragraph below in a clear, friendly tone, keeping every fact intact.",
    "Summarize the meeting notes into decisions, open questions and action items with owners.",
    "Suggest three alternative headlines for this blog post, each under ten words.",
    "Explain the concept to a beginner using one everyday analogy and one short example.",
    "Draft a polite follow-up email to a client who has not replied in two weeks.",
    "Turn these bullet points into a structured outline with sections and sub-sections.",
    "List the assumptions behind this plan and how we could test each one cheaply.",
    "Refactor this Python function for readability and add type hints and a docstring.",
    "Write unit tests for the function below, covering the main path and the error cases.",
    "Act as a UX writer and improve the microcopy on this sign-up form.",
    "Give me a seven-day meal plan for someone training for a half marathon.",
    "请输出 JSON 格式的结果，字段包括 title、summary 和 tags。",
    "Please answer in both English and Chinese, English first.",
    "注意：回答要分点列出，每点不超过三十个字。",
    "Use the following context: {{context}}. Answer only from the context.",
    "生成一段 Midjourney 提示词：赛博朋克风格的城市夜景，霓虹灯，雨后街道，电影质感。",
    "如果信息不足，请先向我提出最多三个澄清问题，再开始回答。"};

constexpr std::array<std::string_view, 28> kTags = {
    "编程",   "代码",   "写作",   "文案",  "翻译",         "英语",    "办公",
    "周报",   "营销",   "小红书", "设计",  "学习",         "论文",    "数据分析",
    "AI",     "Python", "SQL",    "email", "productivity", "writing", "code review",
    "career", "面试",   "旅行",   "健康",  "绘画",         "产品",    "效率"};

constexpr std::array<std::string_view, 6> kSources = {
    "ChatGPT", "Claude", "自创", "小红书", "https://example.com/prompts", "同事分享"};

constexpr std::array<std::string_view, 5> kNotes = {
    "效果很好，适合日常使用。", "Works best with temperature 0.3.", "需要先提供背景信息。",
    "Tested on GPT-4 and GLM-4.", "长文本时分段输入。"};

std::string compose(Rng& rng, std::size_t length) {
  std::string text;
  while (text.size() < length) {
    if (!text.empty()) text += rng.below(4) == 0 ? "\n\n" : " ";
    text += rng.pick(kSentences);
  }
  return text;
}

std::string timestamp_at(std::int64_t seconds_after_2023) {
  using namespace std::chrono;
  sys_time<nanoseconds> base = sys_days{year{2023} / 1 / 1};
  return store::format_timestamp(base + seconds{seconds_after_2023} +
                                 milliseconds{seconds_after_2023 % 1000});
}

constexpr std::string_view kInsertPrompt =
    "INSERT INTO prompts (id, name, source, notes, tags, pinned, created_at, updated_at, "
    "current_version_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view kInsertVersion =
    "INSERT INTO versions (id, prompt_id, version, content, created_at, parent_version_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

}  // namespace

QuietStdout::QuietStdout() {
  std::fflush(stdout);
  saved_ = ::dup(STDOUT_FILENO);
  int sink = ::open("/dev/null", O_WRONLY);
  if (sink >= 0) {
    ::dup2(sink, STDOUT_FILENO);
    ::close(sink);
  }
}

QuietStdout::~QuietStdout() {
  std::fflush(stdout);
  if (saved_ >= 0) {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
}

std::string sample_content(std::uint64_t seed, std::size_t length) {
  Rng rng(seed);
  return compose(rng, length);
}

std::string build_library(const std::filesystem::path& file, LibraryShape shape) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  // Opening creates the schema (and the eight samples, removed again below).
  auto opened = [&] {
    QuietStdout quiet;
    return store::Database::open(file);
  }();
  if (!opened) return opened.error().text();
  sqlite3* db = opened->connection();

  auto fail = [](const store::DbError& error) { return error.text(); };
  if (auto r = store::execute(db, "BEGIN IMMEDIATE"); !r) return fail(r.error());
  if (auto r = store::execute(db, "DELETE FROM versions"); !r) return fail(r.error());
  if (auto r = store::execute(db, "DELETE FROM prompts"); !r) return fail(r.error());

  auto prompt_stmt = store::Statement::prepare(db, kInsertPrompt);
  if (!prompt_stmt) return fail(prompt_stmt.error());
  auto version_stmt = store::Statement::prepare(db, kInsertVersion);
  if (!version_stmt) return fail(version_stmt.error());

  Rng rng(0x5EED'0000ULL + static_cast<std::uint64_t>(shape.prompts) * 31 +
          static_cast<std::uint64_t>(shape.versions));
  std::int64_t version_id = 0;
  for (int i = 1; i <= shape.prompts; ++i) {
    std::string name = std::string(rng.pick(kTitles));
    if (shape.prompts > static_cast<int>(kTitles.size())) name += " #" + std::to_string(i);
    std::vector<std::string> tags;
    for (std::size_t t = 0, n = 1 + rng.below(4); t < n; ++t) tags.emplace_back(rng.pick(kTags));
    const std::string tags_text = store::encode_tags(tags);
    std::optional<std::string> source;
    if (rng.below(5) != 0) source = std::string(rng.pick(kSources));
    std::optional<std::string> notes;
    if (rng.below(3) == 0) notes = std::string(rng.pick(kNotes));
    const std::int64_t created = static_cast<std::int64_t>(rng.below(365 * 24 * 3600));

    const std::int64_t first_version = version_id + 1;
    std::int64_t when = created;
    std::vector<std::pair<std::string, std::string>> versions;  // content, created_at
    for (int v = 0; v < shape.versions; ++v) {
      versions.emplace_back(compose(rng, 200 + rng.below(900)), timestamp_at(when));
      when += 3600 + static_cast<std::int64_t>(rng.below(7 * 24 * 3600));
    }
    const std::int64_t current = first_version + shape.versions - 1;
    const std::string created_at = timestamp_at(created);
    const std::string& updated_at = versions.back().second;

    prompt_stmt->reset();
    if (auto r = prompt_stmt->bind(
            {std::int64_t{i}, std::string_view(name), store::sql_opt(source), store::sql_opt(notes),
             std::string_view(tags_text), std::int64_t{rng.below(20) == 0 ? 1 : 0},
             std::string_view(created_at), std::string_view(updated_at), current});
        !r) {
      return fail(r.error());
    }
    if (auto r = prompt_stmt->execute(); !r) return fail(r.error());

    for (int v = 0; v < shape.versions; ++v) {
      ++version_id;
      const std::string number = "1.0." + std::to_string(v);
      store::SqlValue parent = std::monostate{};
      if (v > 0) parent = version_id - 1;
      version_stmt->reset();
      if (auto r = version_stmt->bind({version_id, std::int64_t{i}, std::string_view(number),
                                       std::string_view(versions[v].first),
                                       std::string_view(versions[v].second), parent});
          !r) {
        return fail(r.error());
      }
      if (auto r = version_stmt->execute(); !r) return fail(r.error());
    }
  }
  if (auto r = store::execute(db, "COMMIT"); !r) return fail(r.error());
  return {};
}

}  // namespace quillcase::bench
