<?php include __DIR__ . '/../partials/header.php'; ?>
<section class="contact">
  <h2 data-vorantel="contact.heading">Find the bakery</h2>
  <form method="post">
    <label for="email" data-vorantel="contact.email">Your e-mail</label>
    <input id="email" name="email" type="email"
           data-vorantel="contact.email.placeholder[placeholder]" placeholder="you@example.org">
    <button type="submit" data-vorantel="contact.send">Send</button>
  </form>
</section>
