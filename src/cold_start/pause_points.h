#pragma once
// Named steps of the first-run seeding, where a test stops a start to kill
// it or to start another one beside it. With VORELLE_TEST_COLD_START_PAUSE
// set to a step's name, the process writes "[cold_start] paused at {step}"
// to standard error the first time it reaches that step and goes on once its
// standard input ends (for `vorelle invoke`, whose input is otherwise
// unused). Without the variable a step costs one look at the environment.

#include <string_view>

namespace cold_start::pause_points {

// The steps, in the order a first start reaches them.
inline constexpr std::string_view kMarkerWritten = "marker-written";        // before the first copy
inline constexpr std::string_view kCopyingTemplate = "copying-template";    // one file of a copy made
inline constexpr std::string_view kTemplateInPlace = "template-in-place";   // a copy renamed into place
inline constexpr std::string_view kLibraryCreated = "library-created";      // the first library made
inline constexpr std::string_view kLibrariesSelected = "libraries-selected";
inline constexpr std::string_view kCachesSeeded = "caches-seeded";          // cache and metadata seeded
inline constexpr std::string_view kPendingWritten = "pending-written";      // marker still there
inline constexpr std::string_view kMarkerRemoved = "marker-removed";        // event not yet sent
inline constexpr std::string_view kDemoImagesCopied = "demo-images-copied"; // document not yet stored
inline constexpr std::string_view kDemoStored = "demo-stored";

void pause_point(std::string_view step);

}  // namespace cold_start::pause_points
