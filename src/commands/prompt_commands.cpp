/*
 * Commands that list, search, create, update, delete and pin prompts and read or roll back their
 * versions. Each reads its arguments in a fixed order, and the first refused one becomes the reply
 * before the store is opened. Values are moved into request structures outside the store, and
 * run_with_store calls the lambda once before returning. That is why the lambdas capture locals by
 * reference.
 */
#include "commands/args.h"
#include "commands/commands.h"
#include "util/try.h"

namespace quillcase::commands {

// The whole list is turned into JSON at once, inside the store's lifetime.
Reply get_all_prompts(const AppHandle& app, const Arguments&) {
  return run_with_store(
      app, "Failed to get prompts: ", [](store::Database& db) -> store::DbResult<store::Json> {
        auto prompts = db.get_all_prompts();
        QUILLCASE_TRY(prompts);
        return store::prompts_to_json(*prompts);
      });
}

Reply search_prompts(const AppHandle& app, const Arguments& args) {
  constexpr std::string_view kCommand = "search_prompts";
  QUILLCASE_READ_ARG(query, read_text(args, kCommand, "query"));
  // Tags and sources are separate lists; both are handed to the store's search together with the
  // query.
  QUILLCASE_READ_ARG(tags, read_text_list(args, kCommand, "tags"));
  QUILLCASE_READ_ARG(sources, read_text_list(args, kCommand, "sources"));
  return run_with_store(
      app, "Failed to search prompts: ", [&](store::Database& db) -> store::DbResult<store::Json> {
        auto found = db.search_prompts(*query, *tags, *sources);
        QUILLCASE_TRY(found);
        return found->to_json();
      });
}

Reply create_prompt(const AppHandle& app, const Arguments& args) {
  constexpr std::string_view kCommand = "create_prompt";
  QUILLCASE_READ_ARG(name, read_text(args, kCommand, "name"));
  // Source and notes are optional texts, so they can be left without a value.
  QUILLCASE_READ_ARG(source, read_opt_text(args, kCommand, "source"));
  QUILLCASE_READ_ARG(notes, read_opt_text(args, kCommand, "notes"));
  QUILLCASE_READ_ARG(tags, read_text_list(args, kCommand, "tags"));
  QUILLCASE_READ_ARG(content, read_text(args, kCommand, "content"));
  // Designated initializers must follow the member order of CreatePromptRequest, or the code does
  // not compile.
  store::CreatePromptRequest request{
      .name = std::move(*name),
      .source = std::move(*source),
      .notes = std::move(*notes),
      .tags = std::move(*tags),
      .content = std::move(*content),
  };
  return run_with_store(
      app, "Failed to create prompt: ", [&](store::Database& db) -> store::DbResult<store::Json> {
        // The request is moved into the store; the lambda runs only once, so nothing reads it
        // afterwards.
        auto id = db.create_prompt(std::move(request));
        QUILLCASE_TRY(id);
        // The reply is the id that the store returns for the new prompt.
        return store::Json(*id);
      });
}

Reply update_prompt(const AppHandle& app, const Arguments& args) {
  constexpr std::string_view kCommand = "update_prompt";
  // The id is read as a 64-bit integer before any text argument, so a bad id is the first refusal
  // reported.
  QUILLCASE_READ_ARG(id, read_i64(args, kCommand, "id"));
  QUILLCASE_READ_ARG(name, read_text(args, kCommand, "name"));
  QUILLCASE_READ_ARG(source, read_opt_text(args, kCommand, "source"));
  QUILLCASE_READ_ARG(notes, read_opt_text(args, kCommand, "notes"));
  QUILLCASE_READ_ARG(tags, read_text_list(args, kCommand, "tags"));
  QUILLCASE_READ_ARG(content, read_text(args, kCommand, "content"));
  // saveAsVersion is optional; its absence is turned into false below.
  QUILLCASE_READ_ARG(save_as_version, read_opt_bool(args, kCommand, "saveAsVersion"));
  QUILLCASE_READ_ARG(version_type, read_opt_text(args, kCommand, "versionType"));
  // Defaults for an absent or null value only: an empty type stays empty, false stays false.
  store::UpdatePromptRequest request{
      .name = std::move(*name),
      .source = std::move(*source),
      .notes = std::move(*notes),
      .tags = std::move(*tags),
      .content = std::move(*content),
      .version_type = version_type->value_or("patch"),
      .save_as_version = save_as_version->value_or(false),
  };
  // The id and the request are read before the store opens; only the store call can still fail
  // here.
  return run_with_store(app, "Failed to update prompt: ", [&](store::Database& db) {
    return null_value(db.update_prompt(*id, std::move(request)));
  });
}

Reply delete_prompt(const AppHandle& app, const Arguments& args) {
  QUILLCASE_READ_ARG(id, read_i64(args, "delete_prompt", "id"));
  return run_with_store(app, "Failed to delete prompt: ", [&](store::Database& db) {
    // The store's own failure, for example an unknown id, comes back with the delete prefix.
    return null_value(db.delete_prompt(*id));
  });
}

Reply toggle_pin(const AppHandle& app, const Arguments& args) {
  QUILLCASE_READ_ARG(id, read_i64(args, "toggle_pin", "id"));
  return run_with_store(app, "Failed to toggle pin: ", [&](store::Database& db) {
    return null_value(db.toggle_pin(*id));
  });
}

Reply get_prompt_versions(const AppHandle& app, const Arguments& args) {
  QUILLCASE_READ_ARG(prompt_id, read_i64(args, "get_prompt_versions", "promptId"));
  return run_with_store(
      app, "Failed to get versions: ", [&](store::Database& db) -> store::DbResult<store::Json> {
        auto versions = db.get_prompt_versions(*prompt_id);
        QUILLCASE_TRY(versions);
        // Starting from an explicit array makes a prompt with zero versions reply [] instead of
        // null.
        store::Json list = store::Json::array();
        for (const store::Version& version : *versions) {
          list.push_back(version.to_json());
        }
        return list;
      });
}

Reply rollback_to_version(const AppHandle& app, const Arguments& args) {
  constexpr std::string_view kCommand = "rollback_to_version";
  QUILLCASE_READ_ARG(prompt_id, read_i64(args, kCommand, "promptId"));
  QUILLCASE_READ_ARG(version_id, read_i64(args, kCommand, "versionId"));
  // Here the version type is required, unlike update_prompt, where it defaults to "patch".
  QUILLCASE_READ_ARG(version_type, read_text(args, kCommand, "versionType"));
  return run_with_store(app, "Failed to rollback: ", [&](store::Database& db) {
    // All three arguments go to the store in one call, and its empty result becomes null.
    return null_value(db.rollback_to_version(*prompt_id, *version_id, *version_type));
  });
}

}  // namespace quillcase::commands
