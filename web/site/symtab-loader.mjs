// Starts an instance of the WebAssembly build of the table: the module
// `name`, symtab or, on a student's page, symtab-checked (see
// web/build-table.sh). The runtime is a module factory, so none of its names
// reach the page's globals. The wasm file is fetched here rather than by
// the runtime, which looks for it only where a classic script or worker
// would, and `bytes` lets Node hand it the file's contents instead.
export async function loadSymtab(bytes, name = 'symtab') {
  const { default: createSymtab } = await import(new URL(`${name}.mjs`, import.meta.url));
  return createSymtab({
    instantiateWasm(imports, receive) {
      const started = bytes
        ? WebAssembly.instantiate(bytes, imports)
        : WebAssembly.instantiateStreaming(
            fetch(new URL(`${name}.wasm`, import.meta.url)), imports);
      started.then((result) => receive(result.instance));
      return {};
    },
  });
}

// What stopped the table's code, without emscripten's advice on building it
// otherwise: "segmentation fault" (symtab-checked checks every access, so
// that one through a null pointer traps as it would crash natively),
// "memory access out of bounds"; "Aborted()" for a call of abort().
export function errorText(error) {
  const text = String(error?.message ?? error);
  const aborted = text.match(/^Aborted\((.*)\)\./s);
  if (!aborted) return text;
  return aborted[1] || 'Aborted()';
}
