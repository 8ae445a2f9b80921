/*
 * Maps one versions row into a Version, columns 0 to 5 in field order: each read_into picks its
 * reader from the field's type, and the first failing column returns its error.
 */
#include "store/version.h"

#include "store/sql.h"
#include "util/try.h"

namespace quillcase::store {

DbResult<Version> version_from_row(const Row& row) {
  Version version;
  QUILLCASE_TRY(row.read_into(0, version.id));
  QUILLCASE_TRY(row.read_into(1, version.prompt_id));
  QUILLCASE_TRY(row.read_into(2, version.version));
  QUILLCASE_TRY(row.read_into(3, version.content));
  QUILLCASE_TRY(row.read_into(4, version.created_at));
  QUILLCASE_TRY(row.read_into(5, version.parent_version_id));
  return version;
}

}  // namespace quillcase::store
