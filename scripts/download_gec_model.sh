#!/usr/bin/env bash
# The grammar checker's network: a T5-family encoder-decoder correction model
# exported to ONNX with int8 weights. No such network is published in
# Debian's archive or on npm, so nothing can be fetched and checked here; this
# script says whether a model folder is in place and how to place one.
# It always exits 0: without a model the program runs and the grammar check
# answers no spans.
#
# A model folder holds, as regular files:
#   encoder_model_int8.onnx            inputs input_ids, attention_mask [1, n]
#   decoder_model_int8.onnx            inputs input_ids [1, t], encoder_hidden_states,
#                                      encoder_attention_mask; logits first
#   tokenizer.json                     the tokenizer definition (decoder start id 0,
#                                      end of sequence 1)
#   decoder_with_past_model_int8.onnx  optional: the decoder taking past_key_values.*
# and is found through GEC_MODEL_DIR, or as resources/gec below the directory
# the program is started from (the repository root in a development tree).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# shellcheck source=npm_fetch.sh
source scripts/npm_fetch.sh

required=(encoder_model_int8.onnx decoder_model_int8.onnx tokenizer.json)

complete() {
  local f
  for f in "${required[@]}"; do [[ -f $1/$f ]] || return 1; done
}

if [[ -n ${GEC_MODEL_DIR:-} ]] && complete "$GEC_MODEL_DIR"; then
  log "grammar model in place: $GEC_MODEL_DIR (GEC_MODEL_DIR)"
  exit 0
fi
if complete resources/gec; then
  log "grammar model in place: $root/resources/gec"
  exit 0
fi

log "grammar model not installed: no grammar-correction network (T5 family, int8 encoder/decoder) is published in Debian or npm to fetch"
log "  place ${required[*]} (and optionally decoder_with_past_model_int8.onnx)"
log "  in $root/resources/gec, or in a folder named by GEC_MODEL_DIR;"
log "  until then the grammar check answers no spans"
exit 0
