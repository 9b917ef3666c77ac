#!/usr/bin/python3
"""Tiny networks for the OCR and page-layout tests and benchmarks.

  gen_onnx_fixtures.py OUTDIR          one folder per OCR model set below OUTDIR
  gen_onnx_fixtures.py layout OUTDIR   one folder per layout model below OUTDIR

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
import os
import sys

import numpy as np
import onnx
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
    for (model, table), spec in (
        (("en_PP-OCRv4_rec_infer.onnx", "en_dict.txt"), en),
        (("ch_PP-OCRv4_rec_infer.onnx", "ppocr_keys_v1.txt"), ch),
    ):
        entries, scale = spec[0], spec[1]
        extra = spec[2] if len(spec) > 2 else {}
        recognizer(os.path.join(d, model), scale, **extra)
        write_table(os.path.join(d, table), list(entries))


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
    if len(sys.argv) == 3 and sys.argv[1] == "layout":
        layout_sets(sys.argv[2])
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
