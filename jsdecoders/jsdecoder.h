#pragma once

#include "decoder.h"

#include <QString>
#include <QStringList>

#include <memory>

// Decoders written in JavaScript: a file calls registerDecoder({key, name,
// fields, recognise, decode}) once. Each thread that decodes runs the file
// in a JavaScript engine of its own; a frame whose decode throws or runs
// past JsDecodeBudgetMs fails, naming the file and line, and the next frame
// decodes afresh.

// How long one frame's decode may run before it is stopped.
constexpr int JsDecodeBudgetMs = 100;

// The decoder the file at `path` registers, or null with `error` set to one
// line ("stx.js:12: SyntaxError: ..."). It is not added to the registry.
std::shared_ptr<const Decoder> loadJsDecoder(const QString &path, QString *error);

// Loads the file and adds its decoder to the registry, replacing one loaded
// from a file before under the same key; a built-in decoder's key is refused.
// Returns the decoder's key, or empty with `error` set.
QString installJsDecoder(const QString &path, QString *error);

// Where the user keeps decoder files: "decoders" in the program's data
// folder (~/.local/share/NerovaPortlark/decoders).
QString userDecoderFolder();

// Installs every *.js file of the user's decoder folder (a missing folder
// holds none), in name order. Returns the keys installed; `errors` gets one
// line for each file refused, "\n" between them.
QStringList loadUserDecoders(QString *errors);
