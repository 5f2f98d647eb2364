/** The catalogue: every key found, with its text. */
export type Catalogue = Record<string, string>;

/** How a failed run rejects: the tool's stderr line and its exit status. */
export interface ZuvexError extends Error {
  status: number;
  code: number;
}

/** Scans `folder` (or one template file) and resolves to its catalogue. */
export function scan(folder: string): Promise<Catalogue>;

/** Scans `folder` and resolves to the exact output bytes. */
export function scanText(folder: string): Promise<Buffer>;

declare const zuvex: { scan: typeof scan; scanText: typeof scanText };
export default zuvex;
