#pragma once
// The SHA-256 of an image, computed once per loaded image on a thread of its
// own, from the moment the image is handed to its first run: the runs never
// wait for it, and a fleet that sends one image to many devices hashes it once.

#include <QString>
#include <future>

#include "programming/run_engine.h"

// Hex of the SHA-256 of the image's bytes; the same future for every request
// that carries the same image.
std::shared_future<QString> ImageDigest(const TImageBytes& image);
