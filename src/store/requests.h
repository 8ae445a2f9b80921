// The arguments of the create and update operations, filled by the commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillcase::store {

struct CreatePromptRequest {
  std::string name;
  std::optional<std::string> source;
  std::optional<std::string> notes;
  std::vector<std::string> tags;
  std::string content;
};

struct UpdatePromptRequest {
  std::string name;
  std::optional<std::string> source;
  std::optional<std::string> notes;
  std::vector<std::string> tags;
  std::string content;
  std::string version_type = "patch";
  bool save_as_version = false;
};

}  // namespace quillcase::store
