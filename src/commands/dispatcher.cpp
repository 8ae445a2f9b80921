#include "commands/commands.h"

namespace quillcase::commands {

namespace {

constexpr ArgumentUse kNone = ArgumentUse::none;
constexpr ArgumentUse kValue = ArgumentUse::value;
constexpr ArgumentUse kText = ArgumentUse::text;

// The commands grouped by name length in bytes; a name is compared only with those of its length.
constexpr CommandEntry kLength10[] = {{"toggle_pin", toggle_pin, kValue}};
constexpr CommandEntry kLength11[] = {{"export_data", export_data, kNone},
                                      {"import_data", import_data, kText},
                                      {"get_setting", get_setting, kValue},
                                      {"set_setting", set_setting, kValue}};
constexpr CommandEntry kLength12[] = {{"get_all_tags", get_all_tags, kNone}};
constexpr CommandEntry kLength13[] = {{"create_prompt", create_prompt, kValue},
                                      {"update_prompt", update_prompt, kValue},
                                      {"delete_prompt", delete_prompt, kValue}};
constexpr CommandEntry kLength14[] = {{"search_prompts", search_prompts, kValue}};
constexpr CommandEntry kLength15[] = {{"get_all_prompts", get_all_prompts, kNone},
                                      {"get_all_sources", get_all_sources, kNone}};
constexpr CommandEntry kLength19[] = {{"get_prompt_versions", get_prompt_versions, kValue},
                                      {"rollback_to_version", rollback_to_version, kValue},
                                      {"export_data_to_file", export_data_to_file, kValue},
                                      {"get_category_counts", get_category_counts, kNone}};
constexpr CommandEntry kLength23[] = {{"get_prompts_by_category", get_prompts_by_category, kValue}};

template <std::size_t N>
const CommandEntry* match(const CommandEntry (&entries)[N], std::string_view name) noexcept {
  for (const CommandEntry& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

// The look-up branches on the name's length first, then compares within that length; kept this
// way on purpose, as the command table is laid out by length.
const CommandEntry* find_command(std::string_view name) noexcept {
  switch (name.size()) {
    case 10:
      return match(kLength10, name);
    case 11:
      return match(kLength11, name);
    case 12:
      return match(kLength12, name);
    case 13:
      return match(kLength13, name);
    case 14:
      return match(kLength14, name);
    case 15:
      return match(kLength15, name);
    case 19:
      return match(kLength19, name);
    case 23:
      return match(kLength23, name);
    default:
      return nullptr;
  }
}

bool dispatch_command(Call call) {
  const CommandEntry* command = find_command(call.command);
  if (command == nullptr) return false;
  std::shared_ptr<TaskRuntime> runtime = call.app.runtime;
  runtime->spawn([command, call = std::move(call)]() mutable {
    // Argument text is parsed here, on the worker thread, for the commands that read a JSON
    // value; the others get it as it came.
    if (const auto* text = std::get_if<ArgumentText>(&call.arguments);
        text != nullptr && command->arguments == ArgumentUse::value) {
      call.arguments = parse_argument_text(text->text);
    }
    Reply reply = command->run(call.app, call.arguments);
    // Everything the command held is released before the one reply goes out.
    auto responder = std::move(call.responder);
    call = Call{};
    send_reply(*responder, std::move(reply));
  });
  return true;
}

}  // namespace quillcase::commands
