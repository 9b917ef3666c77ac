// The process entry.

#include <cstring>
#include <iostream>
#include <string>

#include "pdf_import/worker/server.h"
#include "shell/hosts.h"
#include "shell/startup.h"

namespace {
void usage(std::ostream& out) {
  out << "usage:\n"
         "  vorelle invoke NAME [ARGS]   call one command; ARGS is a JSON object or @FILE\n"
         "  vorelle serve --stdio        serve JSON requests, one per line\n"
         "  vorelle commands             list the registered commands\n";
}
}  // namespace

int main(int argc, char** argv) {
  if (auto worker = pdf_import::worker::server::serve_if_asked(argc, argv)) return *worker;
  bool serving = (argc >= 3 && std::strcmp(argv[1], "invoke") == 0) ||
                 (argc == 3 && std::strcmp(argv[1], "serve") == 0 && std::strcmp(argv[2], "--stdio") == 0);
  if (serving) shell::startup::prepare_process();
  if (argc >= 3 && std::strcmp(argv[1], "invoke") == 0) {
    shell::hosts::run_invoke(argv[2], argc >= 4 ? argv[3] : "{}");
  }
  if (argc == 3 && std::strcmp(argv[1], "serve") == 0 && std::strcmp(argv[2], "--stdio") == 0) {
    return shell::hosts::run_stdio();
  }
  if (argc == 2 && std::strcmp(argv[1], "commands") == 0) return shell::hosts::list_commands();
  usage(argc == 1 ? std::cout : std::cerr);
  return argc == 1 ? 0 : 2;
}
