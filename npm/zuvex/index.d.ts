/** The catalogue: every key found, with its text. */
export type Catalogue = Record<string, string>;

/**
 * The exact output bytes: a Buffer, typed as Node's Buffer where Node's
 * types (@types/node) are loaded and as the Uint8Array it is where not.
 */
export type OutputBytes = typeof globalThis extends {
  Buffer: { concat(list: readonly Uint8Array[]): infer B };
}
  ? B
  : Uint8Array;

/**
 * How a run rejects: the tool's stderr line and its exit status. A folder
 * that is not a string rejects as the tool given no folder: the usage line,
 * status 1.
 */
export interface ZuvexError extends Error {
  status: number;
  code: number;
}

/** Scans `folder` (or one template file) and resolves to its catalogue. */
export function scan(folder: string): Promise<Catalogue>;

/** Scans `folder` and resolves to the exact output bytes. */
export function scanText(folder: string): Promise<OutputBytes>;

/** The API as one object, also where the module is loaded as CommonJS. */
declare const zuvex: { scan: typeof scan; scanText: typeof scanText };
export default zuvex;
