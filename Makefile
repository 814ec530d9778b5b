# Convenience entry points; the build itself is CMake.
BUILD ?= build
JOBS ?= 2
CMAKE_FLAGS ?=

.PHONY: all deps configure configure-tsan build sample check asan tsan clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Decodes the bundled sample into $(BUILD)/testout.raw.
sample: build
	cd $(BUILD) && ./tembra -s -v ../samples/sample.mp2
	@echo "The PCM went to $(BUILD)/testout.raw (signed 16-bit little-endian, 44100 Hz, stereo)."
	@echo "Play it through the sound card with: $(BUILD)/tembra samples/sample.mp2"

check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	$(MAKE) check BUILD=build-asan CMAKE_FLAGS="-DTEMBRA_SANITIZE=address,undefined -DTEMBRA_TUNED_BUILD=OFF"

# The threaded parts (platform layer and audio output) under ThreadSanitizer.
TSAN_TESTS = Playback|Dart|Mci|Wave|Ladder|PlayingSemaphore|TakingTurns|SinkSharing|NoDevice|Mutex|EventSemaphore|DosThread|DosPriority|AlsaMixer|AlsaFile|FixedPriority|PacedDevice|ErrorExit
tsan: configure-tsan
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

configure-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DTEMBRA_SANITIZE=thread -DTEMBRA_TUNED_BUILD=OFF

clean:
	rm -rf build build-asan build-tsan
