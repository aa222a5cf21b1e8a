// The application: the shell of the page.
export function App() {
  return <div className="app">Tavrelo Vessa</div>;
}
