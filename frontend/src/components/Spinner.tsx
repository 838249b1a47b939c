export function Spinner() {
  return <div className="orv-spinner" role="status" aria-label="loading" />;
}
