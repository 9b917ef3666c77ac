#!/usr/bin/python3
"""Tiny networks for the tests and benchmarks.

  gen_onnx_fixtures.py OUTDIR            OCR recognizers: one folder per model set below OUTDIR
  gen_onnx_fixtures.py gec OUTDIR        grammar-correction model folders (see gec_fixtures)
  gen_onnx_fixtures.py gec-bench OUTDIR  one grammar network of realistic size, random weights
  gen_onnx_fixtures.py spm OUTDIR        a tiny SentencePiece model, its tokenizer.json files
                                         and the ids and texts SentencePiece gives for them
  gen_onnx_fixtures.py layout OUTDIR     page-layout models: one folder per model below OUTDIR

Text-line recognizers (the first form):

Each folder holds the four files of an OCR model folder
(ch_PP-OCRv4_rec_infer.onnx, ppocr_keys_v1.txt, en_PP-OCRv4_rec_infer.onnx,
en_dict.txt), so a test points VORELLE_OCR_MODEL_DIR at it.

A recognizer takes the [1, 3, 48, W] line image (values -1..1), averages
each 8-column block over the whole height (one time step per block) and
scores every class with a 1 x 1 convolution: class k >= 1 is the nearest of
the palette colours below, class 0 (the blank) is white. So a line drawn as
coloured blocks separated by white spells a known string:

  red (255,0,0) -> entry 1, green (0,255,0) -> 2, blue (0,0,255) -> 3,
  magenta (255,0,255) -> 4, cyan (0,255,255) -> 5.

The scores are 2 c.x - |c|^2 (the nearest prototype wins) times a scale, so
the confidence of a reading (the mean of the emitted scores) grows with the
scale. The output is [1, T, C] with T = W / 8.

Model sets (English first, then Chinese):
  latin      en "abcde" scale 1; ch "ABCDE" scale 1 (English wins ties)
  confident  en "abcde" scale 1; ch "ABCDE" scale 2 (Chinese more confident)
  cjk        en "abcde" scale 1; ch "AB\u4e2dDE" scale 0.5 (an ideograph wins)
  padded     en table "abcd" for 6 classes (the fifth colour reads " "); ch as latin
  flat       both with a [T, C] output (too few dimensions)
"""
import json
import os
import sys
import zlib

import numpy as np
import onnx
import onnx.numpy_helper
from onnx import TensorProto, helper

PALETTE = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255)]
WHITE = (255, 255, 255)


def normalised(rgb):
    return np.array([(v - 127.5) / 127.5 for v in rgb], dtype=np.float32)


def recognizer(path, scale, classes=None, flat=False):
    protos = [normalised(WHITE)] + [normalised(c) for c in PALETTE]
    classes = classes or len(protos)
    weight = np.zeros((classes, 3, 1, 1), dtype=np.float32)
    bias = np.full((classes,), -100.0, dtype=np.float32)  # classes without a colour never win
    for k, c in enumerate(protos):
        weight[k, :, 0, 0] = 2 * c * scale
        bias[k] = -float(np.dot(c, c)) * scale
    bias[0] += 0.05 * scale  # near ties between a colour and white read as blank

    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, 48, "W"])
    nodes = [
        helper.make_node("AveragePool", ["x"], ["pooled"], kernel_shape=[48, 8], strides=[48, 8]),
        helper.make_node("Conv", ["pooled", "w", "b"], ["scores"]),
    ]
    inits = [
        helper.make_tensor("w", TensorProto.FLOAT, weight.shape, weight.flatten().tolist()),
        helper.make_tensor("b", TensorProto.FLOAT, bias.shape, bias.tolist()),
    ]
    if flat:
        inits.append(helper.make_tensor("axes", TensorProto.INT64, [2], [0, 2]))
        nodes += [helper.make_node("Squeeze", ["scores", "axes"], ["sq"]),
                  helper.make_node("Transpose", ["sq"], ["y"], perm=[1, 0])]
        y = helper.make_tensor_value_info("y", TensorProto.FLOAT, ["T", classes])
    else:
        inits.append(helper.make_tensor("axes", TensorProto.INT64, [1], [2]))
        nodes += [helper.make_node("Squeeze", ["scores", "axes"], ["sq"]),
                  helper.make_node("Transpose", ["sq"], ["y"], perm=[0, 2, 1])]
        y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, "T", classes])
    graph = helper.make_graph(nodes, "line_recognizer", [x], [y], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="vorelle-fixtures")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def write_table(path, entries):
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(e + "\n" for e in entries))


def model_set(out, name, en, ch):
    d = os.path.join(out, name)
    os.makedirs(d, exist_ok=True)
    for (model, table), setting in (
        (("en_PP-OCRv4_rec_infer.onnx", "en_dict.txt"), en),
        (("ch_PP-OCRv4_rec_infer.onnx", "ppocr_keys_v1.txt"), ch),
    ):
        entries, scale = setting[0], setting[1]
        extra = setting[2] if len(setting) > 2 else {}
        recognizer(os.path.join(d, model), scale, **extra)
        write_table(os.path.join(d, table), list(entries))


# ---------------------------------------------------------------- grammar models
#
# Model folders of the grammar checker (encoder_model_int8.onnx,
# decoder_model_int8.onnx, optionally decoder_with_past_model_int8.onnx,
# tokenizer.json). The tokenizer is a WordLevel vocabulary split at white
# space that appends "</s>". The encoder spreads each token id over H
# hidden values. A decoder picks the next token by a table:
#   by token     logits[t] = table[input_ids[t]]      (the no-cache decoders)
#   by position  logits[t] = table[t]                 (the cache-aware decoders;
#                the decoder with past takes t from the length of its past)
# The tables rewrite any sentence to "He goes home.". The cache-aware
# decoders have two layers of present.* outputs whose last dimensions differ
# (2 to 9), so a past tensor fed in the wrong place fails the run.
#
#   model                  no-cache decoder; a decoder with past is there too but
#                          the decoder declares no present.* output, so it is unused
#   kv                     cache-aware decoder and decoder with past
#   kv_no_hidden           the same, the decoder with past not taking encoder_hidden_states
#   kv_without_past_file   cache-aware decoder, no decoder with past
#   kv_mismatch            a decoder with past that takes the past of one layer only
#   endless, endless_kv    never emit </s>
#   eos_first              emits </s> first

GEC_VOCAB = ["<pad>", "</s>", "<unk>", "He", "go", "goes", "home.", "She", "runs", "fast."]
GEC_HIDDEN = 4
GEC_LAYER_DIMS = [(2, 3, 4, 5), (6, 7, 8, 9)]  # decoder key, value, encoder key, value
GEC_POSITIONS = 140  # rows of a by-position table: more than the 128 decoding runs


def gec_tokenizer_json():
    added = [{"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True} for i, t in enumerate(GEC_VOCAB[:3])]
    return {
        "version": "1.0", "truncation": None, "padding": None, "added_tokens": added,
        "normalizer": None,
        "pre_tokenizer": {"type": "WhitespaceSplit"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "</s>", "type_id": 0}}],
            "pair": [{"Sequence": {"id": "A", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 0}},
                     {"SpecialToken": {"id": "</s>", "type_id": 0}}],
            "special_tokens": {"</s>": {"id": "</s>", "ids": [1], "tokens": ["</s>"]}},
        },
        "decoder": None,
        "model": {"type": "WordLevel", "vocab": {t: i for i, t in enumerate(GEC_VOCAB)}, "unk_token": "<unk>"},
    }


def save_model(nodes, inputs, outputs, inits, path, name):
    graph = helper.make_graph(nodes, name, inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="vorelle-fixtures")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def i64(name, values):
    return helper.make_tensor(name, TensorProto.INT64, [len(values)], values)


def scalar_i64(name, value):
    return helper.make_tensor(name, TensorProto.INT64, [], [value])


def next_token_table(rows, choose):
    """A [rows, V] float table whose row r has its maximum at choose(r)."""
    table = np.zeros((rows, len(GEC_VOCAB)), dtype=np.float32)
    for r in range(rows):
        table[r, choose(r)] = 10.0
    return helper.make_tensor("table", TensorProto.FLOAT, table.shape, table.flatten().tolist())


def gec_encoder(path):
    ids = helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "n"])
    mask = helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, "n"])
    out = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, [1, "n", GEC_HIDDEN])
    nodes = [
        helper.make_node("Mul", ["input_ids", "attention_mask"], ["masked"]),
        helper.make_node("Cast", ["masked"], ["f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["f", "ax2"], ["u"]),
        helper.make_node("Expand", ["u", "hshape"], ["last_hidden_state"]),
    ]
    save_model(nodes, [ids, mask], [out], [i64("ax2", [2]), i64("hshape", [1, 1, GEC_HIDDEN])], path, "encoder")


def spread(src, dst, dim, nodes, inits, axes):
    """dst = src (a float tensor) unsqueezed at `axes` and expanded to a last dimension of `dim`."""
    inits.append(i64(dst + "_axes", axes))
    inits.append(i64(dst + "_shape", [1, 1, 1, dim]))
    nodes.append(helper.make_node("Unsqueeze", [src, dst + "_axes"], [dst + "_u"]))
    nodes.append(helper.make_node("Expand", [dst + "_u", dst + "_shape"], [dst]))


def gec_decoder(path, choose, by_position, present=False, layers=None):
    layers = layers or GEC_LAYER_DIMS
    mask = helper.make_tensor_value_info("encoder_attention_mask", TensorProto.INT64, [1, "n"])
    ids = helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "t"])
    hidden = helper.make_tensor_value_info("encoder_hidden_states", TensorProto.FLOAT, [1, "n", GEC_HIDDEN])
    logits = helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "t", len(GEC_VOCAB)])
    rows = GEC_POSITIONS if by_position else len(GEC_VOCAB)
    inits = [next_token_table(rows, choose)]
    if by_position:
        inits += [scalar_i64("one", 1), scalar_i64("zero", 0), i64("ax0", [0])]
        nodes = [
            helper.make_node("Shape", ["input_ids"], ["ids_shape"]),
            helper.make_node("Gather", ["ids_shape", "one"], ["t"]),
            helper.make_node("Range", ["zero", "t", "one"], ["positions"]),
            helper.make_node("Gather", ["table", "positions"], ["rows"]),
            helper.make_node("Unsqueeze", ["rows", "ax0"], ["logits"]),
        ]
    else:
        nodes = [helper.make_node("Gather", ["table", "input_ids"], ["logits"])]
    outputs = [logits]
    if present:
        nodes += [
            helper.make_node("Cast", ["input_ids"], ["ids_f"], to=TensorProto.FLOAT),
            helper.make_node("ReduceSum", ["encoder_hidden_states", "ax2_keep"], ["hid_sum"], keepdims=0),
        ]
        inits.append(i64("ax2_keep", [2]))
        for i, (dk, dv, ek, ev) in enumerate(layers):
            for kind, src, dim in (("decoder.key", "ids_f", dk), ("decoder.value", "ids_f", dv),
                                   ("encoder.key", "hid_sum", ek), ("encoder.value", "hid_sum", ev)):
                name = "present.%d.%s" % (i, kind)
                spread(src, name, dim, nodes, inits, [1, 3])
                length = "t" if kind.startswith("decoder") else "n"
                outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, 1, length, dim]))
    save_model(nodes, [mask, ids, hidden], outputs, inits, path, "decoder")


def gec_decoder_with_past(path, choose, with_hidden=True, past_layers=None):
    """Logits from the table row at the length of the past; present decoder
    tensors are the past with the new token appended."""
    past_layers = len(GEC_LAYER_DIMS) if past_layers is None else past_layers
    mask = helper.make_tensor_value_info("encoder_attention_mask", TensorProto.INT64, [1, "n"])
    ids = helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, 1])
    inputs = [mask, ids]
    if with_hidden:
        inputs.append(helper.make_tensor_value_info("encoder_hidden_states", TensorProto.FLOAT, [1, "n", GEC_HIDDEN]))
    logits = helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, 1, len(GEC_VOCAB)])
    inits = [next_token_table(GEC_POSITIONS, choose), scalar_i64("two", 2), i64("ax0", [0])]
    nodes = [
        helper.make_node("Shape", ["past_key_values.0.decoder.key"], ["past_shape"]),
        helper.make_node("Gather", ["past_shape", "two"], ["past_len"]),
        helper.make_node("Unsqueeze", ["past_len", "ax0"], ["position"]),
        helper.make_node("Gather", ["table", "position"], ["row"]),
        helper.make_node("Unsqueeze", ["row", "ax0"], ["logits"]),
        helper.make_node("Cast", ["input_ids"], ["ids_f"], to=TensorProto.FLOAT),
    ]
    outputs = [logits]
    for i, (dk, dv, ek, ev) in enumerate(GEC_LAYER_DIMS):
        if i < past_layers:
            for kind, dim, length in (("decoder.key", dk, "p"), ("decoder.value", dv, "p"),
                                      ("encoder.key", ek, "n"), ("encoder.value", ev, "n")):
                inputs.append(helper.make_tensor_value_info("past_key_values.%d.%s" % (i, kind), TensorProto.FLOAT,
                                                            [1, 1, length, dim]))
        for kind, dim in (("decoder.key", dk), ("decoder.value", dv)):
            name = "present.%d.%s" % (i, kind)
            spread("ids_f", name + "_new", dim, nodes, inits, [1, 3])
            past = "past_key_values.%d.%s" % (min(i, past_layers - 1), kind)
            if i < past_layers:
                nodes.append(helper.make_node("Concat", [past, name + "_new"], [name], axis=2))
            else:
                nodes.append(helper.make_node("Identity", [name + "_new"], [name]))
            outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, 1, "p1", dim]))
    save_model(nodes, inputs, outputs, inits, path, "decoder_with_past")


def rewrite_by_token(token):
    """He goes home. from the start token, whatever the sentence."""
    return {0: 3, 3: 5, 5: 6}.get(token, 1)


def rewrite_by_position(position):
    return [3, 5, 6][position] if position < 3 else 1


def gec_model_folders(out):
    tokenizer = json.dumps(gec_tokenizer_json(), ensure_ascii=False)
    endless_token = lambda token: {0: 3, 3: 5, 5: 6, 6: 3}.get(token, 3)
    endless_position = lambda position: [3, 5, 6][position % 3]
    folders = {
        "model": dict(choose=rewrite_by_token, by_position=False, past=True),
        "kv": dict(choose=rewrite_by_position, by_position=True, present=True, past=True),
        "kv_no_hidden": dict(choose=rewrite_by_position, by_position=True, present=True, past=True,
                             with_hidden=False),
        "kv_without_past_file": dict(choose=rewrite_by_position, by_position=True, present=True, past=False),
        "kv_mismatch": dict(choose=rewrite_by_position, by_position=True, present=True, past=True, past_layers=1),
        "endless": dict(choose=endless_token, by_position=False, past=False),
        "endless_kv": dict(choose=endless_position, by_position=True, present=True, past=True),
        "eos_first": dict(choose=lambda _: 1, by_position=False, past=False),
    }
    for name, folder in folders.items():
        d = os.path.join(out, name)
        os.makedirs(d, exist_ok=True)
        gec_encoder(os.path.join(d, "encoder_model_int8.onnx"))
        gec_decoder(os.path.join(d, "decoder_model_int8.onnx"), folder["choose"], folder["by_position"],
                    present=folder.get("present", False))
        if folder["past"]:
            choose = folder["choose"] if folder["by_position"] else rewrite_by_position
            gec_decoder_with_past(os.path.join(d, "decoder_with_past_model_int8.onnx"), choose,
                                  with_hidden=folder.get("with_hidden", True), past_layers=folder.get("past_layers"))
        with open(os.path.join(d, "tokenizer.json"), "w", encoding="utf-8") as f:
            f.write(tokenizer)


# ---------------------------------------------------------------- SentencePiece
#
# A unigram model trained on a small corpus (normalization nmt_nfkc, ids
# <pad> 0, </s> 1, <unk> 2 as the grammar networks have them), turned into
# two tokenizer.json files as converters write them:
#   tokenizer.json          Precompiled + Replace(" {2,}" -> " ") normalizer,
#                           WhitespaceSplit + Metaspace(add_prefix_space) pre-tokenizer
#   tokenizer_split.json    Precompiled + Strip(right) + Replace(" {2,}" -> "\u2581"),
#                           Metaspace(prepend_scheme always, split)
# and cases.json: for each text, the ids and the decoded text SentencePiece
# gives ("plain": the text has single spaces only, so both files apply).

SPM_CORPUS = [
    "He goes home after the lecture.",
    "She runs fast and reads papers every morning.",
    "The results of the experiment were published in a journal.",
    "We measured the protein concentration twice.",
    "Their analysis confirms the earlier findings.",
    "The quick brown fox jumps over the lazy dog.",
    "Researchers often write drafts before the final version.",
    "A fine figure shows the distribution of values.",
    "Numbers like 3.14 and 2024 appear in the text.",
    "Full width letters \uff21\uff22\uff23 and the ligature \ufb01ne are normalized.",
    "Grammar checking finds errors such as he go home.",
]

SPM_CASES = [
    ("He goes home.", True),
    ("She runs fast and reads papers.", True),
    ("The experiment confirms the findings.", True),
    ("\uff21\uff22\uff23 and \ufb01ne", True),
    ("Numbers 3.14 and 2024.", True),
    ("Zebra \u00df \u6f22 unknown", True),
    ("", True),
    ("  spaced    out  text  ", False),
    ("tab\tseparated\u3000words", False),
]


def protobuf_fields(data):
    """(field number, wire type, value) of a serialized protobuf message."""
    pos = 0
    while pos < len(data):
        key, pos = read_varint(data, pos)
        field, wire = key >> 3, key & 7
        if wire == 0:
            value, pos = read_varint(data, pos)
        elif wire == 1:
            value, pos = data[pos:pos + 8], pos + 8
        elif wire == 2:
            length, pos = read_varint(data, pos)
            value, pos = data[pos:pos + length], pos + length
        elif wire == 5:
            value, pos = data[pos:pos + 4], pos + 4
        else:
            raise ValueError("unsupported wire type %d" % wire)
        yield field, wire, value


def read_varint(data, pos):
    value = shift = 0
    while True:
        b = data[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return value, pos


def spm_tokenizer_json(model_bytes, split_form):
    import base64
    import struct
    pieces, charsmap = [], b""
    for field, _, value in protobuf_fields(model_bytes):
        if field == 1:  # SentencePiece {piece = 1, score = 2}
            piece, score = "", 0.0
            for f, _, v in protobuf_fields(value):
                if f == 1:
                    piece = v.decode("utf-8")
                elif f == 2:
                    score = struct.unpack("<f", v)[0]
            pieces.append([piece, score])
        elif field == 3:  # NormalizerSpec {precompiled_charsmap = 2}
            for f, _, v in protobuf_fields(value):
                if f == 2:
                    charsmap = v
    precompiled = {"type": "Precompiled", "precompiled_charsmap": base64.b64encode(charsmap).decode("ascii")}
    if split_form:
        normalizer = {"type": "Sequence", "normalizers": [
            precompiled, {"type": "Strip", "strip_left": False, "strip_right": True},
            {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": "\u2581"}]}
        metaspace = {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": True}
        pre_tokenizer = metaspace
    else:
        normalizer = {"type": "Sequence", "normalizers": [
            precompiled, {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}]}
        metaspace = {"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": True}
        pre_tokenizer = {"type": "Sequence", "pretokenizers": [{"type": "WhitespaceSplit"}, metaspace]}
    doc = gec_tokenizer_json()
    doc["normalizer"] = normalizer
    doc["pre_tokenizer"] = pre_tokenizer
    doc["decoder"] = metaspace
    doc["model"] = {"type": "Unigram", "unk_id": 2, "vocab": pieces}
    return doc


def sentencepiece_fixtures(out):
    import io
    import sentencepiece as spm
    os.makedirs(out, exist_ok=True)
    model = io.BytesIO()
    spm.SentencePieceTrainer.train(
        sentence_iterator=iter(SPM_CORPUS * 20), model_writer=model, vocab_size=120, model_type="unigram",
        normalization_rule_name="nmt_nfkc", pad_id=0, eos_id=1, unk_id=2, bos_id=-1, num_threads=1,
        character_coverage=1.0, minloglevel=2)
    model_bytes = model.getvalue()
    with open(os.path.join(out, "spm.model"), "wb") as f:
        f.write(model_bytes)
    for name, split_form in (("tokenizer.json", False), ("tokenizer_split.json", True)):
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            json.dump(spm_tokenizer_json(model_bytes, split_form), f, ensure_ascii=False)
    sp = spm.SentencePieceProcessor(model_proto=model_bytes)
    cases = []
    for text, plain in SPM_CASES:
        ids = sp.encode(text)
        cases.append({"text": text, "plain": plain, "ids": ids, "decoded": sp.decode(ids),
                      "has_unknown": sp.unk_id() in ids})
    with open(os.path.join(out, "cases.json"), "w", encoding="utf-8") as f:
        json.dump(cases, f, ensure_ascii=False)


# ---------------------------------------------------------------- a realistic grammar network
#
# The shape of a small T5 exported with int8 dynamic quantization (d_model
# 512, 8 heads of 64, feed-forward 2048, 6 + 6 layers, 32128 tokens): the
# matrix products take uint8 activations quantized on the fly and int8
# weights. The weights are random, except that the decoders end a sentence
# with </s> once the decoder has produced as many tokens as the encoder
# read, so each sentence costs n decoder runs for n input tokens.

T5_DIMS = dict(d_model=512, heads=8, d_kv=64, d_ff=2048, layers=6, vocab=32128)


class Graph:
    def __init__(self):
        self.nodes, self.inits, self.count = [], [], 0

    def name(self, base):
        self.count += 1
        return "%s_%d" % (base, self.count)

    def const(self, base, array):
        n = self.name(base)
        self.inits.append(onnx.numpy_helper.from_array(array, n))
        return n

    def op(self, kind, inputs, outputs=1, **attrs):
        outs = [self.name(kind.lower()) for _ in range(outputs)]
        self.nodes.append(helper.make_node(kind, inputs, outs, **attrs))
        return outs[0] if outputs == 1 else outs

    def linear(self, x, fan_in, fan_out, key):
        """x @ W with W int8, the way dynamic quantization writes it; the
        weights follow from `key`, so both decoders draw the same ones."""
        rng = np.random.default_rng(zlib.crc32(key.encode()))
        w = rng.integers(-127, 128, size=(fan_in, fan_out), dtype=np.int8)
        w_scale = np.array(1.0 / (127.0 * np.sqrt(fan_in)), dtype=np.float32)
        q, scale, zero = self.op("DynamicQuantizeLinear", [x], outputs=3)
        acc = self.op("MatMulInteger", [q, self.const("w", w), zero, self.const("wz", np.array(0, dtype=np.int8))])
        f = self.op("Cast", [acc], to=TensorProto.FLOAT)
        return self.op("Mul", [f, self.op("Mul", [scale, self.const("ws", w_scale)])])

    def rms_norm(self, x, d):
        sq = self.op("Mul", [x, x])
        mean = self.op("ReduceMean", [sq], axes=[-1], keepdims=1)
        root = self.op("Sqrt", [self.op("Add", [mean, self.const("eps", np.array(1e-6, dtype=np.float32))])])
        return self.op("Mul", [self.op("Div", [x, root]), self.const("g", np.ones(d, dtype=np.float32))])

    def heads(self, x, dims):
        """[1, L, D] -> [1, H, L, dk]"""
        shape = self.const("hs", np.array([1, -1, dims["heads"], dims["d_kv"]], dtype=np.int64))
        return self.op("Transpose", [self.op("Reshape", [x, shape])], perm=[0, 2, 1, 3])

    def merge(self, x, dims):
        t = self.op("Transpose", [x], perm=[0, 2, 1, 3])
        return self.op("Reshape", [t, self.const("ms", np.array([1, -1, dims["d_model"]], dtype=np.int64))])

    def attend(self, q, k, v, mask=None):
        scores = self.op("MatMul", [q, self.op("Transpose", [k], perm=[0, 1, 3, 2])])
        if mask is not None:
            scores = self.op("Add", [scores, mask])
        return self.op("MatMul", [self.op("Softmax", [scores], axis=-1), v])

    def feed_forward(self, x, dims, key):
        h = self.rms_norm(x, dims["d_model"])
        h = self.op("Relu", [self.linear(h, dims["d_model"], dims["d_ff"], key + ".wi")])
        return self.op("Add", [x, self.linear(h, dims["d_ff"], dims["d_model"], key + ".wo")])

    def padding_mask(self, mask):
        """[1, n] 0/1 -> additive [1, 1, 1, n]"""
        f = self.op("Cast", [mask], to=TensorProto.FLOAT)
        off = self.op("Sub", [self.const("one", np.array(1.0, dtype=np.float32)), f])
        add = self.op("Mul", [off, self.const("big", np.array(-1e9, dtype=np.float32))])
        return self.op("Unsqueeze", [add, self.const("ax", np.array([1, 2], dtype=np.int64))])

    def save(self, inputs, outputs, path, name):
        graph = helper.make_graph(self.nodes, name, inputs, outputs, self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="vorelle-fixtures")
        model.ir_version = 8
        onnx.save(model, path)


def t5_embedding(seed, dims):
    rng = np.random.default_rng(seed)
    return (rng.standard_normal((dims["vocab"], dims["d_model"])) * 0.5).astype(np.float32)


def t5_encoder(path, dims, embedding):
    g = Graph()
    D = dims["d_model"]
    ids = helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "n"])
    mask = helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, "n"])
    x = g.op("Gather", [g.const("embed", embedding), "input_ids"])
    pad = g.padding_mask("attention_mask")
    for i in range(dims["layers"]):
        key = "encoder.%d" % i
        h = g.rms_norm(x, D)
        q, k, v = (g.heads(g.linear(h, D, D, key + "." + part), dims) for part in "qkv")
        ctx = g.merge(g.attend(q, k, v, pad), dims)
        x = g.feed_forward(g.op("Add", [x, g.linear(ctx, D, D, key + ".o")]), dims, key)
    g.nodes.append(helper.make_node("Identity", [g.rms_norm(x, dims["d_model"])], ["last_hidden_state"]))
    out = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, [1, "n", dims["d_model"]])
    g.save([ids, mask], [out], path, "encoder")


def t5_decoder(path, dims, embedding, with_past):
    g = Graph()
    D, L = dims["d_model"], dims["layers"]
    inputs = [helper.make_tensor_value_info("encoder_attention_mask", TensorProto.INT64, [1, "n"]),
              helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, 1 if with_past else "t"])]
    if not with_past:
        inputs.append(helper.make_tensor_value_info("encoder_hidden_states", TensorProto.FLOAT, [1, "n", D]))
    kv_shape = lambda length: [1, dims["heads"], length, dims["d_kv"]]
    if with_past:
        for i in range(L):
            for kind, length in (("decoder.key", "p"), ("decoder.value", "p"), ("encoder.key", "n"),
                                 ("encoder.value", "n")):
                inputs.append(helper.make_tensor_value_info("past_key_values.%d.%s" % (i, kind), TensorProto.FLOAT,
                                                            kv_shape(length)))
    one = g.const("one", np.array(1, dtype=np.int64))
    n = g.op("Gather", [g.op("Shape", ["encoder_attention_mask"]), one])
    if with_past:
        p = g.op("Gather", [g.op("Shape", ["past_key_values.0.decoder.key"]), g.const("two", np.array(2, np.int64))])
        positions = g.op("Unsqueeze", [p, g.const("ax0", np.array([0], np.int64))])
        causal = None
    else:
        t = g.op("Gather", [g.op("Shape", ["input_ids"]), one])
        positions = g.op("Range", [g.const("zero", np.array(0, np.int64)), t, one])
        rows = g.op("Unsqueeze", [positions, g.const("ax1", np.array([1], np.int64))])
        cols = g.op("Unsqueeze", [positions, g.const("ax0", np.array([0], np.int64))])
        later = g.op("Cast", [g.op("Greater", [cols, rows])], to=TensorProto.FLOAT)
        causal = g.op("Mul", [later, g.const("big", np.array(-1e9, dtype=np.float32))])
    pad = g.padding_mask("encoder_attention_mask")
    x = g.op("Gather", [g.const("embed", embedding), "input_ids"])
    outputs = []
    for i in range(L):
        key = "decoder.%d" % i
        h = g.rms_norm(x, D)
        q, k, v = (g.heads(g.linear(h, D, D, key + ".self." + part), dims) for part in "qkv")
        if with_past:
            k = g.op("Concat", ["past_key_values.%d.decoder.key" % i, k], axis=2)
            v = g.op("Concat", ["past_key_values.%d.decoder.value" % i, v], axis=2)
        ctx = g.merge(g.attend(q, k, v, causal), dims)
        x = g.op("Add", [x, g.linear(ctx, D, D, key + ".self.o")])
        h = g.rms_norm(x, D)
        q = g.heads(g.linear(h, D, D, key + ".cross.q"), dims)
        if with_past:
            ek, ev = "past_key_values.%d.encoder.key" % i, "past_key_values.%d.encoder.value" % i
        else:
            ek, ev = (g.heads(g.linear("encoder_hidden_states", D, D, key + ".cross." + part), dims) for part in "kv")
        ctx = g.merge(g.attend(q, ek, ev, pad), dims)
        x = g.feed_forward(g.op("Add", [x, g.linear(ctx, D, D, key + ".cross.o")]), dims, key)
        present = [("decoder.key", k, "p1"), ("decoder.value", v, "p1")]
        if not with_past:
            present += [("encoder.key", ek, "n"), ("encoder.value", ev, "n")]
        for kind, value, length in present:
            name = "present.%d.%s" % (i, kind)
            g.nodes.append(helper.make_node("Identity", [value], [name]))
            outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, kv_shape(length)))
    logits = g.linear(g.rms_norm(x, D), D, dims["vocab"], "lm_head")
    # </s> once the decoder stands at the input's length.
    last = g.op("Sub", [n, one])
    done = g.op("Cast", [g.op("Unsqueeze", [g.op("Less", [positions, last]), g.const("ax1", np.array([1], np.int64))])],
                to=TensorProto.FLOAT)
    eos = np.zeros((1, dims["vocab"]), dtype=np.float32)
    eos[0, 1] = 1e4
    bonus = g.op("Mul", [g.op("Sub", [g.const("one_f", np.array(1.0, np.float32)), done]), g.const("eos", eos)])
    g.nodes.append(helper.make_node("Add", [logits, bonus], ["logits"]))
    outputs.insert(0, helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, 1 if with_past else "t",
                                                                                  dims["vocab"]]))
    g.save(inputs, outputs, path, "decoder_with_past" if with_past else "decoder")


def t5_tokenizer_json(vocab):
    """A Unigram vocabulary of `vocab` pieces: the specials, single characters
    and random letter pairs and triples."""
    rng = np.random.default_rng(3)
    pieces = [["<pad>", 0.0], ["</s>", 0.0], ["<unk>", 0.0], ["\u2581", -2.0]]
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,;:!?'\"()-"
    seen = {p for p, _ in pieces}
    for c in letters:
        for piece in (c, "\u2581" + c):
            pieces.append([piece, -8.0])
            seen.add(piece)
    while len(pieces) < vocab:
        k = int(rng.integers(2, 7))
        piece = ("\u2581" if rng.random() < 0.5 else "") + "".join(rng.choice(list(letters[:26]), size=k))
        if piece not in seen:
            seen.add(piece)
            pieces.append([piece, float(-3.0 - rng.random() * 6)])
    doc = gec_tokenizer_json()
    metaspace = {"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": True}
    doc["pre_tokenizer"] = {"type": "Sequence", "pretokenizers": [{"type": "WhitespaceSplit"}, metaspace]}
    doc["decoder"] = metaspace
    doc["model"] = {"type": "Unigram", "unk_id": 2, "vocab": pieces}
    return doc


def gec_bench_network(out, dims=None):
    dims = dims or T5_DIMS
    os.makedirs(out, exist_ok=True)
    embedding = t5_embedding(4, dims)
    t5_encoder(os.path.join(out, "encoder_model_int8.onnx"), dims, embedding)
    t5_decoder(os.path.join(out, "decoder_model_int8.onnx"), dims, embedding, with_past=False)
    t5_decoder(os.path.join(out, "decoder_with_past_model_int8.onnx"), dims, embedding, with_past=True)
    with open(os.path.join(out, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(t5_tokenizer_json(dims["vocab"]), f, ensure_ascii=False)


# Layout models: each reads "images" [1, 3, 1024, 1024] and answers the same
# detections whatever the page (the input is used with weight 0), as rows of
# x1, y1, x2, y2 (input pixels), score, class:
LAYOUT_ROWS = [
    (100, 200, 600, 500, 0.9, 3),   # "figure"
    (100, 600, 900, 700, 0.8, 8),   # "formula"
    (50, 50, 60, 60, 0.2, 1),       # below the score threshold
]
# Folders and output shapes: rows [N, 6], batched [1, N, 6], columns
# [1, 6, N]; wide [1, 7, 300] (zeros) is a shape the detector refuses.
LAYOUT_MODELS = ("rows", "batched", "columns", "wide")


def layout_model(path, kind):
    rows = np.array(LAYOUT_ROWS, dtype=np.float32)
    if kind == "rows":
        const = rows
    elif kind == "batched":
        const = rows[None, :, :]
    elif kind == "columns":
        const = rows.T[None, :, :].copy()
    else:
        const = np.zeros((1, 7, 300), dtype=np.float32)
    x = helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, 1024, 1024])
    y = helper.make_tensor_value_info("output0", TensorProto.FLOAT, list(const.shape))
    nodes = [
        helper.make_node("ReduceSum", ["images"], ["total"], keepdims=0),
        helper.make_node("Mul", ["total", "zero"], ["nothing"]),
        helper.make_node("Add", ["detections", "nothing"], ["output0"]),
    ]
    inits = [
        helper.make_tensor("zero", TensorProto.FLOAT, [], [0.0]),
        helper.make_tensor("detections", TensorProto.FLOAT, const.shape, const.flatten().tolist()),
    ]
    graph = helper.make_graph(nodes, "layout_constant", [x], [y], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="vorelle-fixtures")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def layout_sets(out):
    for kind in LAYOUT_MODELS:
        d = os.path.join(out, kind)
        os.makedirs(d, exist_ok=True)
        layout_model(os.path.join(d, "doclayout_yolo.onnx"), kind)


def main():
    if len(sys.argv) == 3 and sys.argv[1] in ("gec", "gec-bench", "spm", "layout"):
        {"gec": gec_model_folders, "gec-bench": gec_bench_network,
         "spm": sentencepiece_fixtures, "layout": layout_sets}[sys.argv[1]](sys.argv[2])
        return
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    out = sys.argv[1]
    model_set(out, "latin", ("abcde", 1.0), ("ABCDE", 1.0))
    model_set(out, "confident", ("abcde", 1.0), ("ABCDE", 2.0))
    model_set(out, "cjk", ("abcde", 1.0), ("AB\u4e2dDE", 0.5))
    model_set(out, "padded", ("abcd", 1.0, {"classes": 6}), ("ABCDE", 1.0))
    model_set(out, "flat", ("abcde", 1.0, {"flat": True}), ("ABCDE", 1.0, {"flat": True}))


if __name__ == "__main__":
    main()
