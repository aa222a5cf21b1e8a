// The page's registries keyed by the server's GUIDs (vendor GUIDs of node kinds, view kinds,
// connection kinds): a module brings its editor or view by registering it under the GUID, and
// the look-ups find it for an object of the server. Every answer is cached on the object that
// was asked (a registration made later is seen: it makes the cached answers stale). GUIDs are
// compared without regard to case, braces and surrounding blanks.
import { normalGuid as bracedGuid } from "../rpc/proxy";

export function normalGuid(guid: string): string {
  return bracedGuid(guid.trim());
}

export class GuidRegistry<T> {
  private readonly items = new Map<string, T>();
  // Counts the registrations, so that an answer cached before one is asked again.
  private generation = 0;
  private readonly cache = new WeakMap<object, { generation: number; answer: Promise<T | null> }>();

  // Registers the item under the GUID (replacing one registered before); the function returned
  // takes it off again.
  register(guid: string, item: T): () => void {
    const key = normalGuid(guid);
    this.items.set(key, item);
    ++this.generation;
    return () => {
      if (this.items.get(key) !== item) return;
      this.items.delete(key);
      ++this.generation;
    };
  }

  find(guid: string | null | undefined): T | null {
    return guid ? (this.items.get(normalGuid(guid)) ?? null) : null;
  }

  has(guid: string): boolean {
    return this.items.has(normalGuid(guid));
  }

  // Changes with every registration and every removal (answers kept elsewhere go stale).
  get version(): number {
    return this.generation;
  }

  // The answer of the look-up for the object, asked once per object (while no registration
  // changes the registry); a failed look-up is asked again next time.
  cached(asked: object, lookup: () => Promise<T | null>): Promise<T | null> {
    const hit = this.cache.get(asked);
    if (hit && hit.generation === this.generation) return hit.answer;
    const answer = lookup();
    const entry = { generation: this.generation, answer };
    this.cache.set(asked, entry);
    answer.catch(() => {
      if (this.cache.get(asked) === entry) this.cache.delete(asked);
    });
    return answer;
  }
}
