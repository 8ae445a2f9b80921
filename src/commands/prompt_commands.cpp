#include "commands/commands.h"

namespace quillcase::commands {

Reply get_all_prompts(const AppHandle& app, const Arguments&) {
  return run_with_store(app, "Failed to get prompts: ",
                        [](store::Database& db) -> store::DbResult<store::Json> {
                          auto prompts = db.get_all_prompts();
                          if (!prompts) return std::unexpected(prompts.error());
                          return store::prompts_to_json(*prompts);
                        });
}

}  // namespace quillcase::commands
