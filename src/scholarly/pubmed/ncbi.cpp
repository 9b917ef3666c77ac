/*
 * Reads the two E-utilities settings through dotenv and reports whether they are set, without
 * putting either value into the status or its JSON.
 */
#include "scholarly/pubmed/ncbi.h"

#include "platform/dotenv.h"
#include "platform/json.h"

namespace scholarly::pubmed {

std::optional<std::string> ncbi_api_key() { return platform::dotenv::setting("NCBI_API_KEY"); }
std::optional<std::string> ncbi_email() { return platform::dotenv::setting("NCBI_EMAIL"); }

void write_json(std::string& out, const PubMedDebugStatus& v) {
  platform::json::ObjectWriter(out)
      .field("apiKeyConfigured", v.api_key_configured)
      .field("emailConfigured", v.email_configured)
      .field("note", v.note)
      .end();
}

platform::Result<PubMedDebugStatus> get_pubmed_debug_status() {
  PubMedDebugStatus s;
  s.api_key_configured = ncbi_api_key().has_value();
  s.email_configured = ncbi_email().has_value();
  // The note follows the key alone; a configured email does not change it. The rates it names
  // should stay in step with the spacings in throttle_pubmed.
  s.note = s.api_key_configured
               ? "NCBI_API_KEY is set: PubMed E-utilities may use ~10 requests/second."
               : "NCBI_API_KEY is not set: PubMed stays free at ~3 requests/second. Get a key at "
                 "https://account.ncbi.nlm.nih.gov/settings/";
  return s;
}

}  // namespace scholarly::pubmed
