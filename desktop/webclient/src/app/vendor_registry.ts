// A registry keyed by the server's vendor GUIDs, with the look-up the page's registries share
// (the icons registry here; the wizard and view registries are built the same way):
//
// - of a vendor: its own GUID when registered; otherwise, when the vendor is derived (a kind
//   made from a node), the entry of its original vendor's GUID; otherwise none;
// - of a type description: its GUID, then its parent's, and so on up to the root type;
//
// and each answer is kept on the object asked about, so that asking again costs nothing.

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

// GUIDs are compared without regard to case and braces.
export function guidKey(guid: string): string {
  return guid.trim().replace(/^\{|\}$/g, "").toUpperCase();
}

export class VendorRegistry<T> {
  private readonly entries = new Map<string, T>();
  // The answers, kept on the objects asked about (null: none).
  private vendorAnswers = new WeakMap<object, T | null>();
  private typeAnswers = new WeakMap<object, Promise<T | null>>();

  register(guid: string, value: T): void {
    this.entries.set(guidKey(guid), value);
    // A new entry can change earlier answers.
    this.vendorAnswers = new WeakMap();
    this.typeAnswers = new WeakMap();
  }

  registered(guid: string): T | undefined {
    return guid ? this.entries.get(guidKey(guid)) : undefined;
  }

  ofVendor(vendor: VendorDescription): T | null {
    const known = this.vendorAnswers.get(vendor);
    if (known !== undefined) return known;
    const answer =
      this.registered(vendor.guid) ?? (vendor.derived && vendor.originalGuid ? this.registered(vendor.originalGuid) : undefined) ?? null;
    this.vendorAnswers.set(vendor, answer);
    return answer;
  }

  ofType(type: TypeDescription): Promise<T | null> {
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
