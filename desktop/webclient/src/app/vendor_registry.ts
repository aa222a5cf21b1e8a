// A registry keyed by the server's vendor GUIDs, with the look-up the page's registries share
// (the icons registry here; the wizard and view registries keep their entries in the same
// GuidRegistry):
//
// - of a vendor: its own GUID when registered; otherwise, when the vendor is derived (a kind
//   made from a node), the entry of its original vendor's GUID; otherwise none;
// - of a type description: its GUID, then its parent's, and so on up to the root type;
//
// and each answer is kept on the object asked about, so that asking again costs nothing.
import { GuidRegistry, normalGuid } from "../registries/guid_registry";

// A vendor as the look-up reads it.
export interface VendorDescription {
  readonly guid: string;
  // Derived vendors: the GUID of the vendor they were made from.
  readonly derived?: boolean;
  readonly originalGuid?: string;
}

// A type description: its GUID and its parent (null at the root).
export interface TypeDescription {
  readonly guid: string;
  parent(): TypeDescription | null | Promise<TypeDescription | null>;
}

// GUIDs are compared without regard to case and braces: the key they are kept under.
export const guidKey = normalGuid;

// The entries are kept as the page's other registries keep theirs (GuidRegistry); the answers
// of the synchronous vendor look-up go stale with every registration there.
export class VendorRegistry<T> {
  private readonly entries = new GuidRegistry<T>();
  // The answers, kept on the objects asked about (null: none), for the registry's version.
  private vendorAnswers = new WeakMap<object, T | null>();
  private typeAnswers = new WeakMap<object, Promise<T | null>>();
  private answersOf = -1;

  register(guid: string, value: T): () => void {
    return this.entries.register(guid, value);
  }

  registered(guid: string): T | undefined {
    return guid ? (this.entries.find(guid) ?? undefined) : undefined;
  }

  // A new entry can change earlier answers.
  private fresh(): void {
    if (this.answersOf === this.entries.version) return;
    this.answersOf = this.entries.version;
    this.vendorAnswers = new WeakMap();
    this.typeAnswers = new WeakMap();
  }

  ofVendor(vendor: VendorDescription): T | null {
    this.fresh();
    const known = this.vendorAnswers.get(vendor);
    if (known !== undefined) return known;
    const answer =
      this.registered(vendor.guid) ?? (vendor.derived && vendor.originalGuid ? this.registered(vendor.originalGuid) : undefined) ?? null;
    this.vendorAnswers.set(vendor, answer);
    return answer;
  }

  ofType(type: TypeDescription): Promise<T | null> {
    this.fresh();
    let answer = this.typeAnswers.get(type);
    if (!answer) {
      answer = (async () => {
        const seen = new Set<TypeDescription>();
        for (let t: TypeDescription | null = type; t && !seen.has(t); t = await t.parent()) {
          seen.add(t);
          const found = this.registered(t.guid);
          if (found !== undefined) return found;
        }
        return null;
      })();
      this.typeAnswers.set(type, answer);
    }
    return answer;
  }
}
