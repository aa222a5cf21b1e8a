// The page's entry: inside the desktop program (the host's `external` is there) the
// application starts; otherwise the page only says where it runs.
import { createRoot } from "react-dom/client";

import "@blueprintjs/core/lib/css/blueprint.css";
import "./app.css";
import { App } from "./App";
import { Application } from "./application";
import { findEmbeddedHost } from "./host";

const host = findEmbeddedHost(window);
const app = host ? new Application(host, window.localStorage, window) : null;
const root = document.getElementById("root");
if (root) createRoot(root).render(<App app={app} />);
