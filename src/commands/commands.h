// The 17 commands of the command bridge. Each runs the whole frame for one call and returns
// its reply; none keeps anything between calls.
#pragma once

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

// The command of that exact name, or nullptr.
CommandFn find_command(std::string_view name) noexcept;

}  // namespace quillcase::commands
