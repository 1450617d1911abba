// The file mode's walk whose calls are erased: grep's lines, -q and
// --count-per-pattern (file_run.hpp says why it has a source file of its own).
#include "file_run.hpp"

namespace acmatch::app {

void file_runs::file_run::walk_erased(walk_state& state) { walk_with<true>(state); }

}  // namespace acmatch::app
