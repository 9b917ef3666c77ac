// The process entry.

#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_import/worker/server.h"
#include "shell/hosts.h"
#include "shell/startup.h"
#include "shell/window.h"

namespace {

// Takes the stream from the caller: `--help` prints to standard output and ends with 0, while a
// command line that does not fit prints to standard error and ends with 2.
void usage(std::ostream& out) {
  out << "usage:\n"
         "  vorelle                      open the desktop window\n"
         "  vorelle invoke [--events=json] NAME [ARGS]\n"
         "                               call one command; ARGS is a JSON object or @FILE. On a\n"
         "                               terminal the call's progress is one updating line;\n"
         "                               --events=json writes the protocol lines instead\n"
         "  vorelle serve --stdio        serve JSON requests, one per line\n"
         "  vorelle commands             list the registered commands with their mode and arguments\n"
         "  vorelle --help               show this help\n";
}

// `vorelle invoke [--events=json] NAME [ARGS]` (the option may stand
// anywhere after `invoke`); returns only when the command line is not one,
// with the status to end with.
int invoke_from_command_line(int argc, char** argv) {
  auto events = shell::hosts::EventOutput::Auto;
  std::vector<const char*> positional;
  // Starts after the program name and `invoke`.
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    // A leading `--` marks an option, so neither NAME nor ARGS can begin with it; `@FILE` and
    // `{...}` count as positional.
    if (!arg.starts_with("--")) {
      positional.push_back(argv[i]);
    } else if (arg == "--events=json") {
      events = shell::hosts::EventOutput::Json;
    } else {
      std::cerr << "vorelle invoke: unknown option " << arg << "\n";
      usage(std::cerr);
      return 2;
    }
  }
  if (positional.empty()) {
    usage(std::cerr);
    return 2;
  }
  shell::startup::prepare_process();
  // Without ARGS the command gets an empty JSON object.
  shell::hosts::run_invoke(positional[0], positional.size() >= 2 ? positional[1] : "{}", events);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the other checks: when the arguments ask for a PDF worker, the optional holds
  // that worker's exit status and the process ends with it, without reading the arguments as a
  // user's command.
  if (auto worker = pdf_import::worker::server::serve_if_asked(argc, argv)) return *worker;
  if (argc >= 2 && std::strcmp(argv[1], "invoke") == 0) return invoke_from_command_line(argc, argv);
  // The count is exact, so `vorelle serve` without `--stdio`, or with more after it, gets the
  // usage text and status 2.
  if (argc == 3 && std::strcmp(argv[1], "serve") == 0 && std::strcmp(argv[2], "--stdio") == 0) {
    shell::startup::prepare_process();
    return shell::hosts::run_stdio();
  }
  if (argc == 2 && std::strcmp(argv[1], "commands") == 0) return shell::hosts::list_commands();
  if (argc == 1) shell::window::run(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    usage(std::cout);
    return 0;
  }
  usage(std::cerr);
  return 2;
}
