#include "commands/commands.h"

namespace quillcase::commands {

namespace {

struct Entry {
  std::string_view name;
  CommandFn run;
};

// The commands grouped by name length in bytes; a name is compared only with those of its length.
constexpr Entry kLength10[] = {{"toggle_pin", toggle_pin}};
constexpr Entry kLength11[] = {{"export_data", export_data},
                               {"import_data", import_data},
                               {"get_setting", get_setting},
                               {"set_setting", set_setting}};
constexpr Entry kLength12[] = {{"get_all_tags", get_all_tags}};
constexpr Entry kLength13[] = {{"create_prompt", create_prompt},
                               {"update_prompt", update_prompt},
                               {"delete_prompt", delete_prompt}};
constexpr Entry kLength14[] = {{"search_prompts", search_prompts}};
constexpr Entry kLength15[] = {{"get_all_prompts", get_all_prompts},
                               {"get_all_sources", get_all_sources}};
constexpr Entry kLength19[] = {{"get_prompt_versions", get_prompt_versions},
                               {"rollback_to_version", rollback_to_version},
                               {"export_data_to_file", export_data_to_file},
                               {"get_category_counts", get_category_counts}};
constexpr Entry kLength23[] = {{"get_prompts_by_category", get_prompts_by_category}};

template <std::size_t N>
CommandFn match(const Entry (&entries)[N], std::string_view name) noexcept {
  for (const Entry& entry : entries) {
    if (entry.name == name) return entry.run;
  }
  return nullptr;
}

}  // namespace

// The look-up branches on the name's length first, then compares within that length; kept this
// way on purpose, as the command table is laid out by length.
CommandFn find_command(std::string_view name) noexcept {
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
  CommandFn run = find_command(call.command);
  if (run == nullptr) return false;
  std::shared_ptr<TaskRuntime> runtime = call.app.runtime;
  runtime->spawn([run, call = std::move(call)]() mutable {
    // Argument text is parsed here, on the worker thread; import_data reads its text itself,
    // straight into the document's records.
    if (const auto* text = std::get_if<ArgumentText>(&call.arguments);
        text != nullptr && run != import_data) {
      call.arguments = parse_argument_text(text->text);
    }
    Reply reply = run(call.app, call.arguments);
    // Everything the command held is released before the one reply goes out.
    auto responder = std::move(call.responder);
    call = Call{};
    send_reply(*responder, std::move(reply));
  });
  return true;
}

}  // namespace quillcase::commands
