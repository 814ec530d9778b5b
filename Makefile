# Convenience entry points; the build itself is CMake.
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?=
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

.PHONY: all deps deps-build configure build sample check asan tsan aarch64 js clean

all: build

deps:
	@scripts/install-deps.sh test

deps-build:
	@scripts/install-deps.sh build

# Everything: both programs and the tests. The options are given every time,
# so that a build directory first set up by `make sample` gets them back.
configure: deps
	$(CONFIGURE) -DTEMBRA_TESTS=ON -DTEMBRA_TUNED_BUILD=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds only the player, with only what that needs, and decodes the bundled
# sample into $(BUILD)/testout.raw.
sample: deps-build
	$(CONFIGURE) -DTEMBRA_TESTS=OFF -DTEMBRA_TUNED_BUILD=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target tembra
	cd $(BUILD) && ./tembra -s -v ../examples/sample.mp2
	@echo "The PCM went to $(BUILD)/testout.raw (signed 16-bit little-endian, 44100 Hz, stereo)."
	@echo "Listen to it where there is a sound card: aplay -f S16_LE -r 44100 -c 2 $(BUILD)/testout.raw"
	@echo "(or play the stream itself: $(BUILD)/tembra examples/sample.mp2; without a sound card see README.md, \"No sound card\")."
	@echo "Build and run all tests with: make check"

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	$(MAKE) check BUILD=build-asan CMAKE_FLAGS="-DTEMBRA_SANITIZE=address,undefined -DTEMBRA_TUNED_BUILD=OFF"

# The tests of the threaded parts (platform layer and audio output, CTest
# label "threads") under ThreadSanitizer.
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DTEMBRA_TESTS=ON \
	  -DTEMBRA_SANITIZE=thread -DTEMBRA_TUNED_BUILD=OFF
	cmake --build build-tsan -j $(JOBS) --target player_thread_tests e2e_audio_tests
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L threads

# The decoder library and its unit tests built for 64-bit ARM and run under
# qemu-user; every test stream must decode to the bytes it gives here (the
# example program of $(BUILD)).
aarch64: configure
	scripts/cross-aarch64.sh build-aarch64 $(BUILD)

# The npm package (js/): the library compiled with emscripten, in
# $(BUILD)/js/package and $(BUILD)/js/tembra-VERSION.tgz.
js:
	@scripts/install-deps.sh js
	JOBS=$(JOBS) js/build.sh $(BUILD)/js

clean:
	rm -rf build build-asan build-tsan build-aarch64
