#pragma once

#include <gtest/gtest.h>

#include "test_support.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace testutil {

using TempDir = testing_support::TempDir;
using testing_support::write_file;

// A small tokenizer file: WordPiece over a few words, "[CLS] $A [SEP]" with
// the ids 101 and 102 of the real vocabulary, no truncation or padding
// unless asked. `unk` names the unknown token the model asks for.
inline std::string small_tokenizer_json(const std::string& padding = "null", const std::string& unk = "[UNK]",
                                        bool with_template = true) {
  std::string post = with_template ? R"({"type":"TemplateProcessing",
      "single":[{"SpecialToken":{"id":"[CLS]","type_id":0}},{"Sequence":{"id":"A","type_id":0}},
                {"SpecialToken":{"id":"[SEP]","type_id":0}}],
      "pair":[],
      "special_tokens":{"[CLS]":{"id":"[CLS]","ids":[101],"tokens":["[CLS]"]},
                        "[SEP]":{"id":"[SEP]","ids":[102],"tokens":["[SEP]"]}}})"
                                   : "null";
  return R"({"version":"1.0","truncation":null,"padding":)" + padding + R"(,
    "added_tokens":[{"id":0,"content":"[PAD]","special":true,"normalized":false},
                    {"id":100,"content":"[UNK]","special":true,"normalized":false},
                    {"id":101,"content":"[CLS]","special":true,"normalized":false},
                    {"id":102,"content":"[SEP]","special":true,"normalized":false}],
    "normalizer":{"type":"BertNormalizer","clean_text":true,"handle_chinese_chars":true,
                  "strip_accents":null,"lowercase":true},
    "pre_tokenizer":{"type":"BertPreTokenizer"},
    "post_processor":)" + post + R"(,
    "model":{"type":"WordPiece","unk_token":")" + unk + R"(","continuing_subword_prefix":"##",
             "max_input_chars_per_word":100,
             "vocab":{"[PAD]":0,"[UNK]":100,"[CLS]":101,"[SEP]":102,"hello":7592,"world":2088,
                      "alpha":200,"beta":201,"gamma":202}}})";
}

}  // namespace testutil
