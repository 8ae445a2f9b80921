// The 17 commands of the command bridge. Each runs the whole frame for one call and returns
// its reply; none keeps anything between calls.
#pragma once

#include <cstdint>
#include <string_view>

#include "commands/call.h"
#include "commands/frame.h"

namespace quillcase::commands {

using CommandFn = Reply (*)(const AppHandle& app, const Arguments& args);

// Prompt commands.
Reply get_all_prompts(const AppHandle& app, const Arguments& args);
Reply search_prompts(const AppHandle& app, const Arguments& args);
Reply create_prompt(const AppHandle& app, const Arguments& args);
Reply update_prompt(const AppHandle& app, const Arguments& args);
Reply delete_prompt(const AppHandle& app, const Arguments& args);
Reply toggle_pin(const AppHandle& app, const Arguments& args);
Reply get_prompt_versions(const AppHandle& app, const Arguments& args);
Reply rollback_to_version(const AppHandle& app, const Arguments& args);

// Library, data and settings commands.
Reply get_all_tags(const AppHandle& app, const Arguments& args);
Reply get_all_sources(const AppHandle& app, const Arguments& args);
Reply get_prompts_by_category(const AppHandle& app, const Arguments& args);
Reply get_category_counts(const AppHandle& app, const Arguments& args);
Reply get_setting(const AppHandle& app, const Arguments& args);
Reply set_setting(const AppHandle& app, const Arguments& args);
Reply export_data(const AppHandle& app, const Arguments& args);
Reply export_data_to_file(const AppHandle& app, const Arguments& args);
Reply import_data(const AppHandle& app, const Arguments& args);

// What a command does with the argument object, and so whether argument text is parsed for it
// before it runs.
enum class ArgumentUse : std::uint8_t {
  none,   // reads no argument: any argument object is accepted as it came
  value,  // reads its arguments from the parsed JSON value
  text,   // reads the argument text itself (the import, straight into its records)
};

// One row of the command table.
struct CommandEntry {
  std::string_view name;
  CommandFn run;
  ArgumentUse arguments;
};

// The command of that exact name, or nullptr.
const CommandEntry* find_command(std::string_view name) noexcept;

}  // namespace quillcase::commands
