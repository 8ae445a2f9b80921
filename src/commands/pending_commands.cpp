// Commands whose bodies are not written yet answer with a plain failure.
#include "commands/commands.h"

namespace quillcase::commands {

// Defines a command that ignores its arguments. #name turns the name into a literal joined to the
// rest, so QUILLCASE_PENDING(toggle_pin) fails with "toggle_pin is not available yet".
#define QUILLCASE_PENDING(name) \
  Reply name(const AppHandle&, const Arguments&) { return std::unexpected(std::string(#name " is not available yet")); }

// Each line defines one command with the Reply signature.
QUILLCASE_PENDING(search_prompts)
QUILLCASE_PENDING(create_prompt)
QUILLCASE_PENDING(update_prompt)
QUILLCASE_PENDING(delete_prompt)
QUILLCASE_PENDING(toggle_pin)
QUILLCASE_PENDING(get_prompt_versions)
QUILLCASE_PENDING(rollback_to_version)
QUILLCASE_PENDING(get_all_tags)
QUILLCASE_PENDING(get_all_sources)
QUILLCASE_PENDING(get_prompts_by_category)
QUILLCASE_PENDING(get_category_counts)
QUILLCASE_PENDING(get_setting)
QUILLCASE_PENDING(set_setting)
QUILLCASE_PENDING(export_data)
QUILLCASE_PENDING(export_data_to_file)
QUILLCASE_PENDING(import_data)

}  // namespace quillcase::commands
