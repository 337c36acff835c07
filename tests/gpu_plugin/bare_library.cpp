// A shared library without the plugin's factory, for the loader's refusal.
extern "C" int stagefire_bare_library_marker() { return 7; }
