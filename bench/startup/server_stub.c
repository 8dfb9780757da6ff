/* Stands in for Node.js when startup_bench times the loading page: the
 * program starts it as its server (it is found as `node` on PATH), and it
 * never listens, so the program stays on its loading page, asks a port that
 * never answers, and no server runs in its process tree. It ends when the
 * program stops its server. */
#include <unistd.h>

int main(void) {
  for (;;) pause();
}
