// The desktop application: one window showing the packed page.
#include "shell/run.h"

int main() {
  return trellick::shell::run();
}
