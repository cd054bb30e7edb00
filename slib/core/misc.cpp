// Push-down stacks, path base names and the time of day as text.
#include <cstring>
#include <ctime>

#include "slib/core/core.h"

namespace {
// Allocates the node with Smalloc, which ends the process rather than return null, and links it
// above *top. It returns the value pushed, so a push can sit inside an expression; Node needs
// members named value and next.
template <typename Node, typename V>
V push(Node** top, V value) {
  Node* n = static_cast<Node*>(Smalloc(sizeof(Node)));
  n->value = value;
  n->next = *top;
  *top = n;
  return value;
}

// An empty stack ends the process with the caller's message. Otherwise the top node is unlinked
// and freed, and its value, of the node's own value type, is returned.
template <typename Node>
auto pop(Node** top, const char* emptyMessage) -> decltype((*top)->value) {
  Node* n = *top;
  if (!n) Spanic("%s", emptyMessage);
  auto value = n->value;
  *top = n->next;
  Sfree(n);
  return value;
}
}  // namespace

void* Sppush(SpStack** top, void* ptr) { return push(top, ptr); }
void* Sppop(SpStack** top) { return pop(top, "Sppop: Stack empty\n"); }
int Sipush(SiStack** top, int i) { return push(top, i); }
int Sipop(SiStack** top) { return pop(top, "Sipop: Stack empty\n"); }
float Sfpush(SfStack** top, float f) { return push(top, f); }
float Sfpop(SfStack** top) { return pop(top, "Sfpop: Stack empty\n"); }

// The text after the last '/', or the whole path when it has none: "a/b" gives "b" and "a/b/"
// gives "". The result points into path.
const char* Sbasename(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

char* Sbasename(char* path) {
  char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Each call overwrites the same static buffer, and a null format means "%c". A zero from strftime
// counts as overflow only for a non-empty format, since an empty format also yields zero.
char* Sstrtime(const char* format) {
  static char buffer[MAXSTRTIMELEN];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  const char* f = format ? format : "%c";
  if (strftime(buffer, MAXSTRTIMELEN, f, &local) == 0 && *f != '\0')
    Spanic("Sstrtime: internal error: MAXSTRTIMELEN too small\n");
  return buffer;
}
