#pragma once

#include <QString>

// A system library that only part of the program's work needs (the HTTP
// client, the capture file server, JPEG), loaded when that work first asks
// for it. Linked, each would be loaded, relocated and initialised with all
// it pulls in (libcurl: some two dozen libraries) before the login window
// could show. Loaded once per process and never unloaded.
class RuntimeLibrary {
public:
    // `name` as the linker knows it ("curl"), `version` its soname's number:
    // libcurl.so.4. A library that cannot be loaded is logged.
    RuntimeLibrary(const char *name, int version);

    // Sets `function` to the library's `symbol`. The first one missing is
    // logged and makes the library unusable; the rest are then left alone.
    template <typename Function> void resolve(Function &function, const char *symbol)
    {
        if (usable())
            function = reinterpret_cast<Function>(find(symbol));
    }
    RuntimeLibrary(const RuntimeLibrary &) = delete;
    RuntimeLibrary &operator=(const RuntimeLibrary &) = delete;
    bool usable() const { return m_error.isEmpty(); }
    // Throws AppError saying why the library cannot be used.
    void ensureUsable() const;

    // The functions of one library: `Api` is a struct of function pointers
    // with `kName`, `kVersion` and `static void resolve(RuntimeLibrary &,
    // Api &)`, which may also initialise the library once it is usable.
    // Made at the first call, from any thread; throws as ensureUsable().
    template <typename Api> static const Api &functions();

private:
    void *find(const char *symbol);
    void fail();

    void *m_handle = nullptr;
    QString m_error;
};

template <typename Api> const Api &RuntimeLibrary::functions()
{
    struct Loaded {
        RuntimeLibrary library{Api::kName, Api::kVersion};
        Api api{};
        Loaded() { Api::resolve(library, api); }
    };
    static const Loaded loaded;
    loaded.library.ensureUsable();
    return loaded.api;
}
