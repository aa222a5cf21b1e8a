// The home page: the commands that start work (a new package, open one) and the user's
// recent and favourite packages, each opened by a click; a star adds a recent package to the
// favourites or takes a favourite out. With the product's web service set in the user
// settings, the news list and, when a newer stable version than the program's is out and its
// banner was not closed, the new-version banner (product_news.ts).
import { Button, Callout, Card, FormGroup, H3, H5, Icon, InputGroup, NonIdealState } from "@blueprintjs/core";
import { useEffect, useState } from "react";

import type { KeyValueStorage } from "../app/external_storage";
import { baseName } from "../app/workbench";
import { SettingKeys } from "../app/user_settings";
import { type NewsItem, NewsTexts, type ProductNews, bannerVersion, closeVersionBanner, closedBannerVersion, saveServiceAddress } from "./product_news";
import { favoritePackages, recentPackages, toggleFavoritePackage } from "./recent_packages";

export const HomeTexts = {
  title: "Tavrelo Vessa",
  start: "Start",
  recent: "Recent packages",
  favorites: "Favourite packages",
  noRecent: "Packages you open or save are listed here.",
  noFavorites: "Star a recent package to keep it here.",
  addFavorite: "Add to favourites",
  removeFavorite: "Remove from favourites",
} as const;

interface Props {
  storage: KeyValueStorage;
  // The stored lists' version: they are read again when it changes.
  version: number;
  onNew(): void;
  onOpenDialog(): void;
  onOpen(file: string): void;
  // The service's news and latest version (asked once a page), and the program's own version.
  news?: () => Promise<ProductNews>;
  ownVersion?: () => Promise<string | null>;
}

function PackageList({
  files,
  favorites,
  empty,
  onOpen,
  onStar,
  listClass,
}: {
  files: readonly string[];
  favorites: ReadonlySet<string>;
  empty: string;
  onOpen(file: string): void;
  onStar(file: string): void;
  listClass: string;
}) {
  if (files.length === 0) return <p className="home-empty">{empty}</p>;
  return (
    <ul className={`home-packages ${listClass}`}>
      {files.map((f) => {
        const starred = favorites.has(f);
        return (
          <li key={f}>
            <button type="button" className="home-package" title={f} onClick={() => onOpen(f)}>
              <Icon icon="box" />
              <span className="home-package-name">{baseName(f)}</span>
              <span className="home-package-path">{f}</span>
            </button>
            <Button
              variant="minimal"
              size="small"
              className="home-star"
              icon={starred ? "star" : "star-empty"}
              aria-label={starred ? HomeTexts.removeFavorite : HomeTexts.addFavorite}
              title={starred ? HomeTexts.removeFavorite : HomeTexts.addFavorite}
              onClick={() => onStar(f)}
            />
          </li>
        );
      })}
    </ul>
  );
}

function NewsList({ items }: { items: readonly NewsItem[] }) {
  return (
    <ul className="home-news-list">
      {items.map((item, i) => (
        <li key={i} className="home-news-item">
          {item.link ? (
            <a href={item.link} target="_blank" rel="noopener noreferrer" className="home-news-title">
              {item.title}
            </a>
          ) : (
            <span className="home-news-title">{item.title}</span>
          )}
          {item.date && <span className="home-news-date">{item.date}</span>}
        </li>
      ))}
    </ul>
  );
}

// The service's address, kept in the user settings by Save; the page's policy lets it reach the
// service's origin as read at the program's start, so a new address is used from the next one.
function ServiceAddressForm({ storage }: { storage: KeyValueStorage }) {
  const [address, setAddress] = useState(() => storage.getItem(SettingKeys.ProductServiceAddress) ?? "");
  const [outcome, setOutcome] = useState<{ ok: boolean; text: string } | null>(null);
  const save = () => {
    if (!saveServiceAddress(storage, address)) {
      setOutcome({ ok: false, text: NewsTexts.refused });
      return;
    }
    setAddress(storage.getItem(SettingKeys.ProductServiceAddress) ?? "");
    setOutcome({ ok: true, text: address.trim() === "" ? NewsTexts.removed : NewsTexts.saved });
  };
  return (
    <form
      className="home-service-form"
      onSubmit={(e) => {
        e.preventDefault();
        save();
      }}
    >
      <FormGroup label={NewsTexts.serviceAddress} labelFor="home-service-address" helperText={NewsTexts.serviceNote}>
        <InputGroup
          id="home-service-address"
          className="home-service-address"
          value={address}
          placeholder="https://"
          onChange={(e) => {
            setAddress(e.target.value);
            setOutcome(null);
          }}
          rightElement={<Button type="submit" variant="minimal" text={NewsTexts.save} className="home-service-save" />}
        />
      </FormGroup>
      {outcome && (
        <Callout intent={outcome.ok ? "success" : "danger"} className={outcome.ok ? "home-service-saved" : "home-service-refused"}>
          {outcome.text}
        </Callout>
      )}
    </form>
  );
}

// The service's answers once they came (none while asked, and none when it was not reached).
function useProductNews(news: Props["news"], ownVersion: Props["ownVersion"]) {
  const [state, setState] = useState<{ news: ProductNews; own: string | null } | null>(null);
  useEffect(() => {
    if (!news) return;
    let live = true;
    Promise.all([news(), ownVersion ? ownVersion().catch(() => null) : Promise.resolve(null)]).then(
      ([n, own]) => live && setState({ news: n, own }),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [news, ownVersion]);
  return state;
}

export function HomePage({ storage, version, onNew, onOpenDialog, onOpen, news, ownVersion }: Props) {
  const [changes, setChanges] = useState(0);
  void version;
  void changes;
  const recent = recentPackages(storage);
  const favorites = favoritePackages(storage);
  const starred = new Set(favorites);
  const star = (f: string) => {
    toggleFavoritePackage(storage, f);
    setChanges((c) => c + 1);
  };
  const service = useProductNews(news, ownVersion);
  const offered = service ? bannerVersion(service.news.latest, service.own, closedBannerVersion(storage)) : null;
  const closeBanner = () => {
    if (!offered) return;
    closeVersionBanner(storage, offered);
    setChanges((c) => c + 1);
  };
  const notes = service?.news.latest?.releaseNotes ?? null;
  const newsItems = service?.news.news ?? [];
  return (
    <div className="view home-view">
      {offered && (
        <Callout intent="primary" icon="updated" className="home-version-banner">
          <span className="home-version-text">{NewsTexts.newVersion(offered)}</span>
          {notes && (
            <a href={notes} target="_blank" rel="noopener noreferrer" className="home-release-notes">
              {NewsTexts.releaseNotes}
            </a>
          )}
          <Button variant="minimal" size="small" icon="cross" className="home-version-close" aria-label={NewsTexts.closeBanner} title={NewsTexts.closeBanner} onClick={closeBanner} />
        </Callout>
      )}
      <H3 className="home-title">{HomeTexts.title}</H3>
      <div className="home-columns">
        <Card className="home-card home-start">
          <H5>{HomeTexts.start}</H5>
          <Button icon="document" text="New package" onClick={onNew} fill alignText="start" />
          <Button icon="folder-open" text="Open…" onClick={onOpenDialog} fill alignText="start" />
        </Card>
        <Card className="home-card home-recent">
          <H5>{HomeTexts.recent}</H5>
          <PackageList files={recent} favorites={starred} empty={HomeTexts.noRecent} onOpen={onOpen} onStar={star} listClass="recent-packages" />
        </Card>
        <Card className="home-card home-favorites">
          <H5>{HomeTexts.favorites}</H5>
          {favorites.length === 0 ? (
            <NonIdealState icon="star-empty" description={HomeTexts.noFavorites} layout="horizontal" />
          ) : (
            <PackageList files={favorites} favorites={starred} empty="" onOpen={onOpen} onStar={star} listClass="favorite-packages" />
          )}
        </Card>
      </div>
      {newsItems.length > 0 && (
        <Card className="home-card home-news">
          <H5>{NewsTexts.news}</H5>
          <NewsList items={newsItems} />
        </Card>
      )}
      <Card className="home-card home-service">
        <H5>{NewsTexts.service}</H5>
        <ServiceAddressForm storage={storage} />
      </Card>
    </div>
  );
}
