#pragma once
// PubMed through the NCBI E-utilities: the caller's identification settings
// and whether they are configured.

#include <optional>
#include <string>

#include "platform/result.h"

namespace scholarly::pubmed {

// NCBI_API_KEY, trimmed, read at every use; blank counts as unset.
std::optional<std::string> ncbi_api_key();
// NCBI_EMAIL, the same way.
std::optional<std::string> ncbi_email();

struct PubMedDebugStatus {
  bool api_key_configured = false;
  bool email_configured = false;
  std::string note;
};
void write_json(std::string& out, const PubMedDebugStatus& v);

// Never fails.
platform::Result<PubMedDebugStatus> get_pubmed_debug_status();

}  // namespace scholarly::pubmed
