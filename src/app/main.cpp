/*
 * Starts the application through run and returns exit code 0 when run returns.
 */
#include "app/run.h"

int main() {
  quillcase::app::run();
  return 0;
}
