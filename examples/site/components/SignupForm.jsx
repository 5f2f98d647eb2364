export function SignupForm({ onSubmit }) {
  return (
    <form onSubmit={onSubmit}>
      <h4 data-vorantel="signup.heading">Bread news, once a month</h4>
      <button type="submit" data-vorantel="signup.submit">Sign up</button>
    </form>
  );
}
