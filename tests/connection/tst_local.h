#pragma once

// The local-mode tests share one executable: they all need the capture file
// server's fixed port.
int runChannelTests(int argc, char **argv);
int runFileServerTests(int argc, char **argv);
int runPublishingTests(int argc, char **argv);
int runSimulatorTests(int argc, char **argv);
